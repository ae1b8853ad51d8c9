// The machine library a bundle carries, opened as the plug-in and its editor both need it:
// with what its controls mean at a rate (the enumerations' labels from the machine's texts).
#ifndef TREVO_LV2_BUNDLE_MACHINE_H
#define TREVO_LV2_BUNDLE_MACHINE_H

#include <memory>
#include <optional>
#include <string>

#include "host/control_conversion.h"
#include "host/machine_library.h"

namespace trevo::lv2 {

// The machine library's file name inside the bundle folder.
constexpr const char* kMachineFileName = "nv trevo.so";

struct BundleMachine {
    std::unique_ptr<host::MachineLibrary> library;
    host::ControlConversion               conversion;
};

// The machine of the bundle at `bundlePath` and its controls at `sampleRateHz`; none with a
// reason in `error` (which may be null) when the library or a machine of it cannot be had.
std::optional<BundleMachine> OpenBundleMachine(const std::string& bundlePath, double sampleRateHz,
                                               std::string* error);

} // namespace trevo::lv2

#endif
