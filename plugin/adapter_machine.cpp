// The handshake with the host's adapter, and the three operations forwarded to it.
#include "plugin/machine_interface.h"

AdapterMachine::~AdapterMachine() {
    delete hostAdapter;
}

void AdapterMachine::Initialise(void* argument) {
    // A second handshake replaces the first adapter; the machine owns only one at a time. A
    // host may hand the same adapter out again: it is kept, not destroyed.
    HostAdapter* previous = hostAdapter;
    hostAdapter           = hostServices->Operation16(-1, -1);
    if (previous != hostAdapter) {
        delete previous;
    }
    if (hostAdapter == nullptr) {
        // The host gave no adapter: stay unlinked, so the forwarders answer their defaults.
        GetAdapterLink()->adapter = nullptr;
        return;
    }
    hostAdapter->machine = this;
    AdapterLink* link    = GetAdapterLink();
    link->adapter        = hostAdapter;
    hostServices->Operation29(link);
    hostAdapter->Operation8(argument);
}

bool AdapterMachine::Operation3(float* samples, std::int32_t frameCount, std::int32_t workMode) {
    if (hostAdapter == nullptr) {
        return false;
    }
    return hostAdapter->Operation6(samples, frameCount, workMode);
}

bool AdapterMachine::Operation4(float* input, float* output, std::int32_t frameCount,
                                std::int32_t workMode) {
    if (hostAdapter == nullptr) {
        return false;
    }
    return hostAdapter->Operation7(input, output, frameCount, workMode);
}

void AdapterMachine::Operation6(void* argument) {
    if (hostAdapter != nullptr) {
        hostAdapter->Operation9(argument);
    }
}
