// A system library opened at its first use rather than linked, so that a run that never needs
// it never maps it: its functions resolved by name once, kept for the process.
#ifndef TREVO_HOST_SYSTEM_LIBRARY_H
#define TREVO_HOST_SYSTEM_LIBRARY_H

#include <string>

namespace trevo::host {

// `functions` with every pointer resolved, or `error` saying why not.
template <typename Functions> struct SystemLibrary {
    Functions   functions{};
    bool        complete = false;
    std::string error;

    // The functions, or null with the reason in `error` (when not null).
    const Functions* Get(std::string* reason) const {
        if (!complete && reason != nullptr) {
            *reason = error;
        }
        return complete ? &functions : nullptr;
    }
};

// Opens `soname` for good (never unloaded: any thread may hold its objects until the process
// ends); null with "cannot load the WHAT SONAME: reason" in `error`. `what` names the library
// for the user ("resampler").
void* OpenSystemLibrary(const char* soname, const char* what, std::string* error);

// The symbol `name` of `handle` as `function`; false when the library lacks it.
bool                              ResolveSymbol(void* handle, const char* name, void** function);
template <typename Function> bool Resolve(void* handle, const char* name, Function& function) {
    void*      symbol   = nullptr;
    const bool resolved = ResolveSymbol(handle, name, &symbol);
    function            = reinterpret_cast<Function>(symbol);
    return resolved;
}

// "the WHAT SONAME lacks a function trevo calls".
std::string LacksAFunction(const char* soname, const char* what);

} // namespace trevo::host

#endif
