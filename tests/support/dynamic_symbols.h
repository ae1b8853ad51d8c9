// The defined dynamic symbols of a shared object, as `nm -D --defined-only` lists them.
#ifndef TREVO_TESTS_SUPPORT_DYNAMIC_SYMBOLS_H
#define TREVO_TESTS_SUPPORT_DYNAMIC_SYMBOLS_H

#include <set>
#include <string>

namespace trevo::testing {

std::set<std::string> DefinedDynamicSymbols(const std::string& path);

} // namespace trevo::testing

#endif
