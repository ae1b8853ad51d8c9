#include "audio/wavpack_library.h"

#include <dlfcn.h>

namespace trevo::audio {

namespace {

struct Loaded {
    WavpackLibrary functions{};
    bool           complete = false;
    std::string    error;
};

template <typename Function> bool Resolve(void* handle, const char* name, Function& function) {
    void* symbol = dlsym(handle, name);
    function     = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

Loaded LoadOnce() {
    Loaded loaded;
    // Never unloaded: decoders of any thread may hold its contexts until the process ends.
    void* handle = dlopen(TREVO_WAVPACK_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        loaded.error = std::string("cannot load the WavPack decoder ") + TREVO_WAVPACK_SONAME +
                       ": " + (reason != nullptr ? reason : "unknown reason");
        return loaded;
    }
    WavpackLibrary& f = loaded.functions;
    loaded.complete   = Resolve(handle, "WavpackOpenFileInput", f.openFileInput) &&
                      Resolve(handle, "WavpackCloseFile", f.closeFile) &&
                      Resolve(handle, "WavpackGetNumChannels", f.numChannels) &&
                      Resolve(handle, "WavpackGetSampleRate", f.sampleRate) &&
                      Resolve(handle, "WavpackGetNumSamples64", f.numSamples) &&
                      Resolve(handle, "WavpackGetMode", f.mode) &&
                      Resolve(handle, "WavpackGetBytesPerSample", f.bytesPerSample) &&
                      Resolve(handle, "WavpackGetBitsPerSample", f.bitsPerSample) &&
                      Resolve(handle, "WavpackUnpackSamples", f.unpackSamples) &&
                      Resolve(handle, "WavpackGetNumErrors", f.numErrors) &&
                      Resolve(handle, "WavpackSeekSample64", f.seekSample) &&
                      Resolve(handle, "WavpackGetTagItem", f.tagItem);
    if (!loaded.complete) {
        loaded.error = std::string("the WavPack decoder ") + TREVO_WAVPACK_SONAME +
                       " lacks a function trevo calls";
    }
    return loaded;
}

} // namespace

const WavpackLibrary* LoadWavpack(std::string* error) {
    static const Loaded loaded = LoadOnce();
    if (!loaded.complete) {
        if (error != nullptr) {
            *error = loaded.error;
        }
        return nullptr;
    }
    return &loaded.functions;
}

} // namespace trevo::audio
