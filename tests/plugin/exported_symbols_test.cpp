// The module's dynamic symbol table offers exactly the two entry points.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Defined dynamic symbols of the module, as `nm -D --defined-only` lists them.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> symbols;
    const std::string     command = "nm -D --defined-only '" + path + "'";
    FILE*                 pipe    = popen(command.c_str(), "r");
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

TEST(ExportedSymbols, AreExactlyGetInfoAndCreateMachine) {
    const std::set<std::string> symbols = DefinedDynamicSymbols(TREVO_MACHINE_PATH);
    EXPECT_EQ(symbols, (std::set<std::string>{"CreateMachine", "GetInfo"}));
}

TEST(ExportedSymbols, TheModuleBearsTheMachinesFullName) {
    const std::string path = TREVO_MACHINE_PATH;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "nv trevo.so");
}

} // namespace
