/*
 * Opens libsoxr at run time and hands out a table of its functions, filled once per process.
 * LoadSoxr keeps what LoadOnce returned in a static, so a failed load is remembered too and not
 * tried again; SoxrVersion goes through the same call.
 */
#include "engine/soxr_library.h"

#include "host/system_library.h"

namespace trevo::engine {

namespace {

host::SystemLibrary<SoxrLibrary> LoadOnce() {
    host::SystemLibrary<SoxrLibrary> loaded;
    void* handle = host::OpenSystemLibrary(TREVO_SOXR_SONAME, "resampler", &loaded.error);
    if (handle == nullptr) {
        return loaded;
    }
    SoxrLibrary& f  = loaded.functions;
    // The chain stops at the first name that is not found and leaves the later pointers
    // unresolved, so the table may be used only when `complete` is true.
    loaded.complete = host::Resolve(handle, "soxr_version", f.version) &&
                      host::Resolve(handle, "soxr_io_spec", f.ioSpec) &&
                      host::Resolve(handle, "soxr_quality_spec", f.qualitySpec) &&
                      host::Resolve(handle, "soxr_create", f.create) &&
                      host::Resolve(handle, "soxr_process", f.process) &&
                      host::Resolve(handle, "soxr_delete", f.destroy);
    if (!loaded.complete) {
        loaded.error = host::LacksAFunction(TREVO_SOXR_SONAME, "resampler");
    }
    return loaded;
}

} // namespace

const SoxrLibrary* LoadSoxr(std::string* error) {
    static const host::SystemLibrary<SoxrLibrary> loaded = LoadOnce();
    return loaded.Get(error);
}

std::string SoxrVersion() {
    std::string        error;
    const SoxrLibrary* soxr = LoadSoxr(&error);
    return soxr != nullptr ? std::string(soxr->version()) : error;
}

} // namespace trevo::engine
