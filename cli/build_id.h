// The GNU build ID of a loaded module: the linker's hash of its contents, which tells one build
// of the machine library from another when the library itself carries no version.
#ifndef TREVO_CLI_BUILD_ID_H
#define TREVO_CLI_BUILD_ID_H

#include <string>

namespace trevo::cli {

// The build ID in hexadecimal of the loaded module that holds `address`, or empty when it has
// none.
std::string BuildIdOfModuleAt(const void* address);

} // namespace trevo::cli

#endif
