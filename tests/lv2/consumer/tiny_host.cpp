// The smallest host a host author writes against the installed header: load the module,
// make a machine, compress one loud block, check it came out quieter.
#include <trevo/machine_interface.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

class Adapter final : public HostAdapter {
public:
    // Forwards to the machine's in-place stereo entry; the same `samples` buffer carries the input
    // in and the result out.
    bool Operation6(float* samples, std::int32_t frames, std::int32_t workMode) override {
        return machine->ProcessStereo(samples, frames, workMode);
    }
};

class Services final : public HostServices {
public:
    // Each call hands out a new adapter and keeps no copy of the pointer. Both arguments are
    // ignored.
    HostAdapter* Operation16(std::int32_t, std::int32_t) override { return new Adapter; }
};

} // namespace

int main() {
    if (std::strcmp(MACHINE_PATH, MACHINE_PATH_VARIABLE) != 0) {
        std::fprintf(stderr, "trevo::machine and trevo_MACHINE_PATH differ\n");
        return 1;
    }
    void* module = dlopen(MACHINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto getInfo = reinterpret_cast<const MachineDescription* (*)()>(dlsym(module, "GetInfo"));
    auto create  = reinterpret_cast<MachineBase* (*)()>(dlsym(module, "CreateMachine"));
    // The null checks come first, so `getInfo` is called only once both symbols are known to
    // exist.
    if (getInfo == nullptr || create == nullptr || getInfo()->parameterCount != 10) {
        std::fprintf(stderr, "not the machine library\n");
        return 1;
    }
    Services     services;
    MachineBase* machine  = create();
    // The services are in place before `Initialise` runs. They live on the stack of `main`, so
    // they outlast the machine, which is deleted before the return.
    machine->hostServices = &services;
    machine->Initialise(nullptr);
    static_cast<AdapterMachine*>(machine)->AdapterStart(nullptr);
    // Passthrough side chain, -20 dB threshold, 10:1, hard knee, 0.1 ms attack.
    *machine->parameterBlock = {4, 0, 49, 88, 90, 0, 1, 2000, 0, 1};
    machine->UpdateParameters();

    float block[2 * 256];
    for (int i = 0; i < 256; ++i) {
        // Both channels get the same sine. At 0.05 radians a frame, 256 frames span about two
        // cycles, so the input does reach its 30000 peak.
        block[2 * i] = block[2 * i + 1] = 30000.0f * static_cast<float>(std::sin(0.05 * i));
    }
    machine->Operation3(block, 256, 3);
    float peak = 0.0f;
    for (float sample : block) {
        peak = std::fmax(peak, std::fabs(sample));
    }
    std::printf("%s by %s: peak 30000 in, %.0f out\n", getInfo()->fullName, getInfo()->author,
                peak);
    delete machine;
    // The exit status is the verdict: 0 only if the loudest sample of either channel fell below a
    // third of the input peak.
    return peak < 10000.0f ? 0 : 1;
}
