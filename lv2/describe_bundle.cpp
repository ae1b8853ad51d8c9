// Build step: writes manifest.ttl, trevo.ttl and presets.ttl into the bundle folder from the built
// machine. Usage: trevo_lv2_describe MACHINE BUNDLE_DIR URI_BASE BINARY LICENSE_URI VERSION MINOR
// MICRO
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/machine_library.h"
#include "host/machine_session.h"
#include "lv2/bundle_description.h"
#include "lv2/preset_description.h"

namespace {

constexpr int kArgumentCount = 8;

// Binary mode keeps the line ends as they are in the text. The stream is closed before it is
// tested, so an error that shows only when the last buffered bytes are written counts too, as does
// a failure to open.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "trevo_lv2_describe: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The count in argc includes the program's name, so eight arguments make nine. Wrong usage
    // exits with 2, other failures with 1.
    if (argc != kArgumentCount + 1) {
        std::fprintf(stderr,
                     "usage: %s MACHINE BUNDLE_DIR URI_BASE BINARY LICENSE_URI VERSION "
                     "MINOR MICRO\n",
                     argv[0]);
        return 2;
    }
    std::string error;
    const auto  library = trevo::host::MachineLibrary::Open(argv[1], &error);
    if (library == nullptr) {
        std::fprintf(stderr, "trevo_lv2_describe: %s\n", error.c_str());
        return 1;
    }
    // The label texts come from a live machine, not from the description. Declared after the
    // library, the session is destroyed before it.
    trevo::host::MachineSession session(*library);
    if (!session.Valid()) {
        std::fprintf(stderr, "trevo_lv2_describe: the machine library made no machine\n");
        return 1;
    }
    trevo::lv2::BundleFacts facts;
    facts.uriBase        = argv[3];
    facts.binary         = argv[4];
    facts.licenseUri     = argv[5];
    facts.projectVersion = argv[6];
    facts.minorVersion   = std::atoi(argv[7]);
    facts.microVersion   = std::atoi(argv[8]);
    // Both descriptions are built before a file is opened, so a machine that lacks something the
    // ports or presets need leaves the folder's files untouched.
    const std::string plugins =
        trevo::lv2::PluginsTtl(*library->Info(), trevo::host::TextsOf(session), facts, &error);
    if (plugins.empty()) {
        std::fprintf(stderr, "trevo_lv2_describe: %s\n", error.c_str());
        return 1;
    }
    const std::string presets =
        trevo::lv2::PresetsTtl(*library->Info(), trevo::host::TextsOf(session), facts, &error);
    if (presets.empty()) {
        std::fprintf(stderr, "trevo_lv2_describe: %s\n", error.c_str());
        return 1;
    }
    const std::string folder = std::string(argv[2]) + "/";
    // The first failed write stops the rest, and files written before it stay in the folder; the
    // exit code tells the build step.
    return WriteFile(folder + "manifest.ttl", trevo::lv2::ManifestTtl(facts)) &&
                   WriteFile(folder + trevo::lv2::kDescriptionFileName, plugins) &&
                   WriteFile(folder + trevo::lv2::kPresetsFileName, presets)
               ? 0
               : 1;
}
