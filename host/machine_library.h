// A loaded machine library: dlopen by path, then its two entry points.
#ifndef TREVO_HOST_MACHINE_LIBRARY_H
#define TREVO_HOST_MACHINE_LIBRARY_H

#include <memory>
#include <string>

#include "plugin/machine_interface.h"

namespace trevo::host {

class MachineLibrary {
public:
    // The library at `path`, or null with a readable reason in `error`.
    static std::unique_ptr<MachineLibrary> Open(const std::string& path, std::string* error);

    MachineLibrary(const MachineLibrary&)            = delete;
    MachineLibrary& operator=(const MachineLibrary&) = delete;
    ~MachineLibrary(); // unloads; every machine made from it must be gone by then

    const MachineDescription* Info() const { return getInfo_(); }
    MachineBase*              CreateMachine() const { return createMachine_(); }
    const std::string&        Path() const { return path_; }

private:
    using GetInfoFunction       = const MachineDescription* (*)();
    using CreateMachineFunction = MachineBase* (*)();

    MachineLibrary(void* handle, GetInfoFunction getInfo, CreateMachineFunction createMachine,
                   std::string path);

    void*                 handle_;
    GetInfoFunction       getInfo_;
    CreateMachineFunction createMachine_;
    std::string           path_;
};

// Where the machine library is looked for when no path is given: $TREVO_MACHINE, else the
// module installed with the running executable (<prefix>/<libdir>/trevo), else this build's.
std::string DefaultMachinePath();

} // namespace trevo::host

#endif
