/*
 * Finds the loaded module that holds an address and reads that module's GNU build ID out of memory
 * as hexadecimal text. dl_iterate_phdr calls back for one loaded module after another, and a
 * Search carries the address in and the text out, since the callback captures nothing.
 * HoldsAddress picks the module by its loadable segments; BuildIdIn then walks that module's
 * notes.
 */
#include "cli/build_id.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace trevo::cli {

namespace {

constexpr std::size_t kNoteAlignmentBytes = 4; // name and description are padded to 4 bytes

// Rounds up to a multiple of 4 by whole division: 5 becomes 8, while 4 and 0 stay as they are.
std::size_t Padded(std::size_t bytes) {
    return (bytes + kNoteAlignmentBytes - 1) / kNoteAlignmentBytes * kNoteAlignmentBytes;
}

struct Search {
    std::uintptr_t address;
    std::string    buildId;
};

bool HoldsAddress(const dl_phdr_info& module, std::uintptr_t address) {
    for (int i = 0; i < module.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment  = module.dlpi_phdr[i];
        const std::uintptr_t start = module.dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz) {
            return true;
        }
    }
    return false;
}

std::string BuildIdIn(const dl_phdr_info& module) {
    for (int i = 0; i < module.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = module.dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) {
            continue;
        }
        const auto* notes =
            reinterpret_cast<const unsigned char*>(module.dlpi_addr + segment.p_vaddr);
        for (std::size_t at = 0; at + sizeof(ElfW(Nhdr)) <= segment.p_memsz;) {
            ElfW(Nhdr) header;
            std::memcpy(&header, notes + at, sizeof header);
            const unsigned char* name        = notes + at + sizeof header;
            const unsigned char* description = name + Padded(header.n_namesz);
            // Steps to the next note before the checks, so `continue` cannot stall the loop. A
            // note that runs past the segment leaves `at` beyond its end and is dropped before its
            // name is compared.
            at += sizeof header + Padded(header.n_namesz) + Padded(header.n_descsz);
            if (at > segment.p_memsz || header.n_type != NT_GNU_BUILD_ID ||
                header.n_namesz != sizeof ELF_NOTE_GNU ||
                std::memcmp(name, ELF_NOTE_GNU, sizeof ELF_NOTE_GNU) != 0) {
                continue;
            }
            static const char kDigits[] = "0123456789abcdef";
            std::string       hex;
            for (std::size_t byte = 0; byte < header.n_descsz; ++byte) {
                hex += kDigits[description[byte] >> 4];
                hex += kDigits[description[byte] & 0xF];
            }
            return hex;
        }
    }
    return {};
}

} // namespace

std::string BuildIdOfModuleAt(const void* address) {
    Search search{reinterpret_cast<std::uintptr_t>(address), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* module, std::size_t, void* data) {
            auto* found = static_cast<Search*>(data);
            if (!HoldsAddress(*module, found->address)) {
                return 0;
            }
            found->buildId = BuildIdIn(*module);
            // Not zero, which ends the walk: no other module is asked, even when this one has no
            // build ID.
            return 1;
        },
        &search);
    return search.buildId;
}

} // namespace trevo::cli
