// The library's two exported entry points; everything else is reached through their objects.
#include <new>

#include "dsp/coefficient_table.h"
#include "plugin/compressor_machine.h"
#include "plugin/machine_description.h"

extern "C" __attribute__((visibility("default"))) const MachineDescription* GetInfo() {
    return &trevo::plugin::kMachineDescription;
}

extern "C" __attribute__((visibility("default"))) MachineBase* CreateMachine() {
    using trevo::plugin::CompressorMachine;
    // The machine's memory comes first, so that a failed allocation touches nothing else.
    void* memory = ::operator new(sizeof(CompressorMachine), std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    // Without a complete table there is no machine; a later call tries the table again.
    const trevo::dsp::CoefficientTable* table = trevo::dsp::AcquireCoefficientTable();
    if (table == nullptr) {
        ::operator delete(memory);
        return nullptr;
    }
    return new (memory) CompressorMachine(table);
}
