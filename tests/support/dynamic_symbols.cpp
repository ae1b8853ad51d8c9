#include "tests/support/dynamic_symbols.h"

#include <cstdio>

namespace trevo::testing {

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> symbols;
    // The path is the build's own module; quoted for the space in "nv trevo.so".
    FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
    if (pipe == nullptr) {
        return symbols;
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string entry(line);
        while (!entry.empty() && (entry.back() == '\n' || entry.back() == ' ')) {
            entry.pop_back();
        }
        const std::size_t space = entry.rfind(' ');
        symbols.insert(space == std::string::npos ? entry : entry.substr(space + 1));
    }
    pclose(pipe);
    return symbols;
}

} // namespace trevo::testing
