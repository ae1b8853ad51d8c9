// Default answers of every machine: false, 0, -1, null, or nothing.
#include "plugin/machine_interface.h"

// This is the class's first virtual function that is neither pure nor inline, so GCC and Clang
// emit the MachineBase virtual table with this definition.
MachineBase::~MachineBase() = default;
void MachineBase::Initialise(void*) {}
void MachineBase::UpdateParameters() {}
// The samples stay untouched and unread here, so a machine that processes audio has to override
// this, as AdapterMachine does for operations 3 and 4.
bool MachineBase::Operation3(float*, std::int32_t, std::int32_t) {
    return false;
}
bool MachineBase::Operation4(float*, float*, std::int32_t, std::int32_t) {
    return false;
}
void MachineBase::Operation5() {}
void MachineBase::Operation6(void*) {}
void MachineBase::Operation7() {}
void MachineBase::Operation8(void*) {}
void MachineBase::Operation9(void*) {}
void MachineBase::Operation10(void*) {}
bool MachineBase::Operation11(void*) {
    return false;
}
void        MachineBase::Operation12(void*, void*, void*) {}
void        MachineBase::Operation13(void*) {}
const char* MachineBase::FormatValue(std::int32_t, std::int32_t) {
    return nullptr;
}
std::int32_t MachineBase::Operation15() {
    return 0;
}
bool MachineBase::Operation16(void*, void*, void*) {
    return false;
}
void         MachineBase::Operation17() {}
std::int32_t MachineBase::Operation18(void*) {
    return -1;
}
