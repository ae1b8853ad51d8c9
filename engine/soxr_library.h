// libsoxr, loaded at the first rate conversion instead of at every program's start: a file at
// the machine's rate never maps it, nor the OpenMP runtime that it brings along.
#ifndef TREVO_ENGINE_SOXR_LIBRARY_H
#define TREVO_ENGINE_SOXR_LIBRARY_H

#include <soxr.h>

#include <string>

namespace trevo::engine {

// The library's functions that the converter calls.
struct SoxrLibrary {
    decltype(&soxr_version)      version;
    decltype(&soxr_io_spec)      ioSpec;
    decltype(&soxr_quality_spec) qualitySpec;
    decltype(&soxr_create)       create;
    decltype(&soxr_process)      process;
    decltype(&soxr_delete)       destroy;
};

// Loads the library at the first call (one load, also when several threads call at once) and
// keeps it for the process. Null, with the reason in `error`, when it cannot be loaded.
const SoxrLibrary* LoadSoxr(std::string* error);

// The library's own name and version ("libsoxr-0.1.3"), or why it cannot be loaded.
std::string SoxrVersion();

} // namespace trevo::engine

#endif
