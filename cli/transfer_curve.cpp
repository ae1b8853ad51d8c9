#include "cli/transfer_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
// A tone's output peak is read over windows of 0.1 s (4410 frames, whole blocks), long enough
// to hold several periods of any audible tone and its envelope's ripple.
constexpr std::size_t kToneWindowFrames = (host::kMachineRateHz / 10 + host::kHostBlockFrames - 1) /
                                          host::kHostBlockFrames * host::kHostBlockFrames;
// Window-to-window change of a settled tone's peak: the sampled peak moves a little with the
// tone's phase at the samples, so less strictly than a steady level (1e-5 is 0.0001 dB).
constexpr double kSettledToneChange = 1e-5;
constexpr double kTwoPi             = 6.283185307179586;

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

// The output's peak (full scale 32768) for a sine of `peak` at `hz` once it is the same from
// one window to the next; the tone goes on from where the last level left it, as the
// steady levels do.
// `phase` in radians.
double SettledTonePeak(host::MachineSession& session, double peak, double hz, double* phase) {
    float        block[host::kHostBlockFrames];
    const double step       = kTwoPi * hz / host::kMachineRateHz;
    double       previous   = -1.0;
    double       windowPeak = 0.0;
    for (std::size_t done = 0; done < kLongestSettling; done += kToneWindowFrames) {
        windowPeak = 0.0;
        for (std::size_t frames = 0; frames < kToneWindowFrames; frames += host::kHostBlockFrames) {
            for (float& sample : block) {
                sample = static_cast<float>(peak * std::sin(*phase));
                *phase = std::fmod(*phase + step, kTwoPi);
            }
            session.ProcessMono(block, static_cast<std::int32_t>(host::kHostBlockFrames));
            for (const float sample : block) {
                windowPeak = std::max(windowPeak, static_cast<double>(std::fabs(sample)));
            }
        }
        if (std::fabs(windowPeak - previous) <= kSettledToneChange * windowPeak) {
            break;
        }
        previous = windowPeak;
    }
    return windowPeak;
}

} // namespace

bool MeasureTransferCurve(const host::MachineLibrary&                library,
                          const std::vector<host::ParameterSetting>& settings, double fromDbfs,
                          double toDbfs, double stepDb, const CurveSignal& signal,
                          TransferCurve* curve, std::string* error) {
    host::MachineSession session(library);
    if (!session.Valid()) {
        *error = "the machine library made no machine";
        return false;
    }
    for (const host::ParameterSetting& setting : settings) {
        session.Set(setting.index, setting.raw);
    }
    const bool tone = signal.toneHz > 0.0;
    if (tone) {
        char name[80];
        std::snprintf(name, sizeof name, "transfer curve with a %g Hz sine (peak levels)",
                      signal.toneHz);
        curve->name = name;
    }
    if ((!tone && !SetToLabel(session, "F Type", "Passthrough", &curve->adjustments, error)) ||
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
    double    tonePhase = 0.0; // radians: the tone goes on from level to level
    for (int step = 0; step < steps; ++step) {
        if (file_processing::InterruptingSignal() != 0) {
            *error = "interrupted";
            return false;
        }
        const double dbfs   = fromDbfs + step * stepDb;
        const double peak   = host::kFullScale * std::pow(10.0, dbfs / 20.0);
        const float  sample = static_cast<float>(peak);
        if (tone) {
            const double output     = SettledTonePeak(session, peak, signal.toneHz, &tonePhase);
            const double inputDbfs  = engine::LevelToDbfs(peak / host::kFullScale);
            const double outputDbfs = engine::LevelToDbfs(output / host::kFullScale);
            curve->points.push_back(
                {inputDbfs, outputDbfs, std::max(0.0, curve->makeupDb - (outputDbfs - inputDbfs))});
            continue;
        }
        double previous = -1.0;
        double output   = 0.0;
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
