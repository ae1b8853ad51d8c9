#include "cli/transfer_curve.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "cli/level_summary.h"
#include "file_processing/file_processor.h"
#include "file_processing/interruption.h"
#include "host/machine_session.h"

namespace trevo::cli {

namespace {

// A block-to-block change this small leaves well under 1e-5 dB still to come.
constexpr double      kSettledChange   = 1e-9;
constexpr std::size_t kLongestSettling = 60 * host::kMachineRateHz; // frames: a minute per level

bool SetToLabel(host::MachineSession& session, const char* name, const std::string& label,
                std::vector<std::string>* adjustments, std::string* error) {
    const int index = host::FindParameter(session.Description(), name);
    if (index < 0) {
        *error = std::string("the machine has no \"") + name + "\" parameter";
        return false;
    }
    const std::optional<std::int32_t> raw =
        host::RawForLabel(session.Description(), host::TextsOf(session), index, label);
    if (!raw) {
        *error = std::string("the machine's \"") + name + "\" has no \"" + label + "\"";
        return false;
    }
    if (session.Get(index) != *raw) {
        adjustments->push_back(std::string(name) + " is set to " + label +
                               " for the measurement (it was " +
                               session.Text(index, session.Get(index)).value_or("?") + ")");
        session.Set(index, *raw);
    }
    return true;
}

} // namespace

bool MeasureTransferCurve(const host::MachineLibrary&                library,
                          const std::vector<host::ParameterSetting>& settings, double fromDbfs,
                          double toDbfs, double stepDb, TransferCurve* curve, std::string* error) {
    host::MachineSession session(library);
    if (!session.Valid()) {
        *error = "the machine library made no machine";
        return false;
    }
    for (const host::ParameterSetting& setting : settings) {
        session.Set(setting.index, setting.raw);
    }
    if (!SetToLabel(session, "F Type", "Passthrough", &curve->adjustments, error) ||
        !SetToLabel(session, "Bypass", "Off", &curve->adjustments, error)) {
        return false;
    }
    session.Update();
    const MachineDescription& description = session.Description();
    const int                 threshold   = host::FindParameter(description, "Treshold");
    const int                 gain        = host::FindParameter(description, "Gain");
    curve->thresholdDbfs = engine::TextNumber(session.Text(threshold, session.Get(threshold)), 0.0);
    curve->makeupDb      = engine::TextNumber(session.Text(gain, session.Get(gain)), 0.0);

    // Rising levels: each step starts from the envelope of the one below.
    const int steps = static_cast<int>(std::floor((toDbfs - fromDbfs) / stepDb + 1e-9)) + 1;
    float     block[host::kHostBlockFrames];
    for (int step = 0; step < steps; ++step) {
        if (file_processing::InterruptingSignal() != 0) {
            *error = "interrupted";
            return false;
        }
        const double dbfs     = fromDbfs + step * stepDb;
        const float  sample   = static_cast<float>(host::kFullScale * std::pow(10.0, dbfs / 20.0));
        double       previous = -1.0;
        double       output   = 0.0;
        for (std::size_t done = 0; done < kLongestSettling; done += host::kHostBlockFrames) {
            std::fill(std::begin(block), std::end(block), sample);
            session.ProcessMono(block, static_cast<std::int32_t>(host::kHostBlockFrames));
            output = block[host::kHostBlockFrames - 1];
            if (std::fabs(output - previous) <= kSettledChange * std::fabs(output)) {
                break;
            }
            previous = output;
        }
        const double inputDbfs  = engine::LevelToDbfs(sample / host::kFullScale);
        const double outputDbfs = engine::LevelToDbfs(std::fabs(output) / host::kFullScale);
        curve->points.push_back(
            {inputDbfs, outputDbfs, std::max(0.0, curve->makeupDb - (outputDbfs - inputDbfs))});
    }
    return true;
}

} // namespace trevo::cli
