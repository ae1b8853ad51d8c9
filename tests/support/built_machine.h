// The built machine library, loaded once per process through the host driver, and the
// machine's fields as a host that knows the object layout reads them. Free of GoogleTest, so
// that the fuzz targets share it with the test suite.
#ifndef TREVO_TESTS_SUPPORT_BUILT_MACHINE_H
#define TREVO_TESTS_SUPPORT_BUILT_MACHINE_H

#include "host/machine_library.h"
#include "host/machine_session.h"
#include "plugin/compressor_machine.h"

namespace trevo::testing {

// The module CMake built (TREVO_MACHINE_PATH), loaded with dlopen as a host loads it; a module
// that does not load ends the process with the loader's message.
const host::MachineLibrary& MachineLibrary();

inline const plugin::CompressorMachine& Fields(const host::MachineSession& session) {
    return *static_cast<const plugin::CompressorMachine*>(session.AsAdapterMachine());
}
inline plugin::CompressorMachine& Fields(MachineBase* machine) {
    return *static_cast<plugin::CompressorMachine*>(static_cast<AdapterMachine*>(machine));
}

} // namespace trevo::testing

#endif
