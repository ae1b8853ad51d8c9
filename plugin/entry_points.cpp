// The library's two exported entry points; everything else is reached through their objects.
#include <new>

#include "dsp/coefficient_table.h"
#include "plugin/compressor_machine.h"
#include "plugin/machine_description.h"

extern "C" __attribute__((visibility("default"))) const MachineDescription* GetInfo() {
    return &trevo::plugin::kMachineDescription;
}

extern "C" __attribute__((visibility("default"))) MachineBase* CreateMachine() {
    // The table comes first, so that a machine never exists without a complete one; when the
    // 2 MiB block cannot be had no machine is made and a later call tries again.
    const trevo::dsp::CoefficientTable* table = trevo::dsp::AcquireCoefficientTable();
    if (table == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) trevo::plugin::CompressorMachine(table);
}
