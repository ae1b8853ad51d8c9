/*
 * Fills a table of WavPack function pointers from the shared library and hands it out. LoadWavpack
 * runs LoadOnce on its first call and answers later calls from the stored result.
 */
#include "audio/wavpack_library.h"

#include "host/system_library.h"

namespace trevo::audio {

namespace {

host::SystemLibrary<WavpackLibrary> LoadOnce() {
    host::SystemLibrary<WavpackLibrary> loaded;
    void* handle = host::OpenSystemLibrary(TREVO_WAVPACK_SONAME, "WavPack decoder", &loaded.error);
    if (handle == nullptr) {
        return loaded;
    }
    WavpackLibrary& f = loaded.functions;
    // The chain stops at the first name that is not found and leaves the later pointers
    // unresolved, so the table is usable only when `complete` is true.
    loaded.complete   = host::Resolve(handle, "WavpackOpenFileInput", f.openFileInput) &&
                      host::Resolve(handle, "WavpackCloseFile", f.closeFile) &&
                      host::Resolve(handle, "WavpackGetNumChannels", f.numChannels) &&
                      host::Resolve(handle, "WavpackGetSampleRate", f.sampleRate) &&
                      host::Resolve(handle, "WavpackGetNumSamples64", f.numSamples) &&
                      host::Resolve(handle, "WavpackGetMode", f.mode) &&
                      host::Resolve(handle, "WavpackGetBytesPerSample", f.bytesPerSample) &&
                      host::Resolve(handle, "WavpackGetBitsPerSample", f.bitsPerSample) &&
                      host::Resolve(handle, "WavpackUnpackSamples", f.unpackSamples) &&
                      host::Resolve(handle, "WavpackGetNumErrors", f.numErrors) &&
                      host::Resolve(handle, "WavpackSeekSample64", f.seekSample) &&
                      host::Resolve(handle, "WavpackGetTagItem", f.tagItem);
    if (!loaded.complete) {
        loaded.error = host::LacksAFunction(TREVO_WAVPACK_SONAME, "WavPack decoder");
    }
    return loaded;
}

} // namespace

const WavpackLibrary* LoadWavpack(std::string* error) {
    // A failed load is stored as well, so later calls do not try again within the same process.
    static const host::SystemLibrary<WavpackLibrary> loaded = LoadOnce();
    return loaded.Get(error);
}

} // namespace trevo::audio
