#include "engine/soxr_library.h"

#include <dlfcn.h>

namespace trevo::engine {

namespace {

struct Loaded {
    SoxrLibrary functions{};
    bool        complete = false;
    std::string error;
};

template <typename Function> bool Resolve(void* handle, const char* name, Function& function) {
    void* symbol = dlsym(handle, name);
    function     = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

Loaded LoadOnce() {
    Loaded loaded;
    // Never unloaded: converters of any thread may hold its objects until the process ends.
    void* handle = dlopen(TREVO_SOXR_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        loaded.error       = std::string("cannot load the resampler ") + TREVO_SOXR_SONAME + ": " +
                       (reason != nullptr ? reason : "unknown reason");
        return loaded;
    }
    SoxrLibrary& f = loaded.functions;
    loaded.complete =
        Resolve(handle, "soxr_version", f.version) && Resolve(handle, "soxr_io_spec", f.ioSpec) &&
        Resolve(handle, "soxr_quality_spec", f.qualitySpec) &&
        Resolve(handle, "soxr_create", f.create) && Resolve(handle, "soxr_process", f.process) &&
        Resolve(handle, "soxr_delete", f.destroy);
    if (!loaded.complete) {
        loaded.error =
            std::string("the resampler ") + TREVO_SOXR_SONAME + " lacks a function trevo calls";
    }
    return loaded;
}

} // namespace

const SoxrLibrary* LoadSoxr(std::string* error) {
    static const Loaded loaded = LoadOnce();
    if (!loaded.complete) {
        if (error != nullptr) {
            *error = loaded.error;
        }
        return nullptr;
    }
    return &loaded.functions;
}

std::string SoxrVersion() {
    std::string        error;
    const SoxrLibrary* soxr = LoadSoxr(&error);
    return soxr != nullptr ? std::string(soxr->version()) : error;
}

} // namespace trevo::engine
