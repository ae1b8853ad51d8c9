#include "host/machine_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace trevo::host {

std::unique_ptr<MachineLibrary> MachineLibrary::Open(const std::string& path, std::string* error) {
    // RTLD_LOCAL keeps the library's symbols out of the process's global lookup scope;
    // RTLD_NODELETE keeps it mapped after unloading, since its shared table is never freed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* reason = dlerror();
            *error = "cannot load machine library '" + path + "': " + (reason ? reason : "unknown");
        }
        return nullptr;
    }
    auto getInfo       = reinterpret_cast<GetInfoFunction>(dlsym(handle, "GetInfo"));
    auto createMachine = reinterpret_cast<CreateMachineFunction>(dlsym(handle, "CreateMachine"));
    if (getInfo == nullptr || createMachine == nullptr) {
        if (error != nullptr) {
            *error = "'" + path + "' is not a machine library: GetInfo or CreateMachine missing";
        }
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<MachineLibrary>(
        new MachineLibrary(handle, getInfo, createMachine, path));
}

MachineLibrary::MachineLibrary(void* handle, GetInfoFunction getInfo,
                               CreateMachineFunction createMachine, std::string path)
    : handle_(handle), getInfo_(getInfo), createMachine_(createMachine), path_(std::move(path)) {}

MachineLibrary::~MachineLibrary() {
    dlclose(handle_);
}

std::string DefaultMachinePath() {
    if (const char* configured = std::getenv("TREVO_MACHINE"); configured && *configured) {
        return configured;
    }
    // An installed tool uses the module installed with it: <prefix>/<libdir>/trevo.
    char          executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length > 0) {
        std::string folder(executable, static_cast<std::size_t>(length));
        folder                   = folder.substr(0, folder.rfind('/'));
        const std::string beside = folder + "/../" TREVO_INSTALLED_MACHINE_SUBPATH;
        if (access(beside.c_str(), R_OK) == 0) {
            return beside;
        }
    }
#ifdef TREVO_BUILT_MACHINE_PATH
    // A tool run from the build tree uses the module of the same build.
    if (access(TREVO_BUILT_MACHINE_PATH, R_OK) == 0) {
        return TREVO_BUILT_MACHINE_PATH;
    }
#endif
    return "nv trevo.so";
}

} // namespace trevo::host
