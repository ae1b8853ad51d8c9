/*
 * Opens the machine library of a bundle folder and works out what its controls mean at the given
 * rate. A short-lived session supplies the label texts; it ends before the library is handed out
 * with the conversion, which keeps a pointer to the library's description.
 */
#include "lv2/bundle_machine.h"

#include <utility>

#include "host/machine_session.h"

namespace trevo::lv2 {

std::optional<BundleMachine> OpenBundleMachine(const std::string& bundlePath, double sampleRateHz,
                                               std::string* error) {
    std::string reason;
    std::string path = bundlePath;
    // An empty path gets no slash, so the file name stays relative instead of pointing at the root
    // folder.
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += kMachineFileName;
    std::unique_ptr<host::MachineLibrary>  library = host::MachineLibrary::Open(path, &reason);
    std::optional<host::ControlConversion> conversion;
    if (library != nullptr) {
        host::MachineSession probe(*library, host::SessionOptions{});
        if (!probe.Valid()) {
            reason = "the machine library made no machine";
        } else {
            conversion = host::ControlConversion::For(*library->Info(), host::TextsOf(probe),
                                                      sampleRateHz, &reason);
            if (!conversion) {
                reason = "'" + path + "': " + reason;
            }
        }
    }
    if (!conversion) {
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    }
    // Moving the pointer leaves the library object where it is, so the conversion's pointer to its
    // description still holds.
    return BundleMachine{std::move(library), std::move(*conversion)};
}

} // namespace trevo::lv2
