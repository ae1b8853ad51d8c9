/*
 * Wraps dlopen and dlsym and turns a failed load into a message for the user.
 */
#include "host/system_library.h"

#include <dlfcn.h>

namespace trevo::host {

void* OpenSystemLibrary(const char* soname, const char* what, std::string* error) {
    // RTLD_NOW binds the library's functions here, so an unresolved one fails the load, not a
    // later call.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        // dlerror clears its message when read, hence the single call.
        const char* reason = dlerror();
        *error             = std::string("cannot load the ") + what + " " + soname + ": " +
                 (reason != nullptr ? reason : "unknown reason");
    }
    return handle;
}

bool ResolveSymbol(void* handle, const char* name, void** function) {
    *function = dlsym(handle, name);
    return *function != nullptr;
}

std::string LacksAFunction(const char* soname, const char* what) {
    return std::string("the ") + what + " " + soname + " lacks a function trevo calls";
}

} // namespace trevo::host
