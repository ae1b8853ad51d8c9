// The machine stage: the machine run as a host runs it (full scale 32768, blocks of at most
// 256 frames, mono files on the mono path, stereo files on the stereo path) and, for the
// picture, a second one that listens: with "Bypass" at "Envelope" it outputs the filtered
// side-chain signal that the first one's detector hears.
#ifndef TREVO_ENGINE_MACHINE_STAGE_H
#define TREVO_ENGINE_MACHINE_STAGE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/machine_parameters.h"
#include "host/machine_session.h"
#include "host/parameter_arguments.h"

namespace trevo::engine {

class MachineStage {
public:
    MachineStage(const host::MachineLibrary& library, int channels);

    // Stages `settings` over the defaults and starts the machine: as after a long silence
    // (envelope at its floor, filter at rest), or with `hostStart` as a host's adapter
    // starts it (envelope at full scale). With `listen` also makes the listening machine.
    // False with a reason when a machine cannot be had.
    bool Configure(const std::vector<host::ParameterSetting>& settings, bool listen, bool hostStart,
                   std::string* error);
    // The same with the machine not started yet: the host starts it with StartAsAfterSilence
    // before its first frame, with the values it has staged by then.
    bool ConfigureUnstarted(const std::vector<host::ParameterSetting>& settings,
                            std::string*                               error);

    host::MachineSession& Main() { return *main_; }
    // Settings while running: staged on the machine (and the listener) for the next frame,
    // and what the stage says of them read again.
    void Restage(const std::vector<host::ParameterSetting>& settings);
    bool Compressing() const { return compressing_; }                  // "Bypass" is "Off"
    bool Passing() const { return !compressing_ && !sendsSideChain_; } // "Bypass" is "On"
    // "Bypass" is "Envelope": the output is the filtered side-chain signal, not a gain.
    bool SendsSideChain() const { return sendsSideChain_; }
    // "F Type" is not "Passthrough": the detector hears a filtered copy.
    bool FiltersSideChain() const { return filtersSideChain_; }
    // The gain the machine gives a frame far below the threshold: the makeup gain alone
    // (1 when it is not compressing), measured on a machine of its own the first time it is
    // asked for (only a file at another rate needs it).
    double QuietGain();
    bool   Listening() const { return listener_ != nullptr; }
    double MakeupDb() const { return makeupDb_; }
    double ThresholdDbfs() const { return thresholdDbfs_; }

    // Runs `frames` frames with full scale 1.0 through the machine (and the listener).
    void Run(const float* samples, std::size_t frames);
    // The same in steps on the caller's buffers, so that each can run on its own thread:
    // the samples at the machine's scale, the machine on them in place, the listener on a
    // copy of them (when listening), and the machine's output back at full scale 1.0.
    static void ToMachineScale(const float* samples, std::size_t count, std::vector<float>& work);
    void        RunMain(std::vector<float>& work, std::size_t frames);
    void        RunListener(std::vector<float>& sideChain, std::size_t frames);
    static void ToFullScale(const std::vector<float>& work, std::vector<float>& output);
    // The last Run's output: at the machine's scale, and at full scale 1.0 (exactly the same
    // values scaled by 2^-15); the listener's side-chain signal at the machine's scale.
    const std::vector<float>& MachineOutput() const { return work_; }
    const std::vector<float>& Output() const { return output_; }
    const std::vector<float>& SideChain() const { return side_; }

private:
    void RunSession(host::MachineSession& session, float* samples, std::size_t frames);
    // A session of the library with `settings` (and `bypass` when not negative), started.
    std::unique_ptr<host::MachineSession>
           Started(const std::vector<host::ParameterSetting>& settings, int bypassIndex,
                   std::int32_t bypass, bool hostStart, bool start = true) const;
    double MeasureQuietGain(const std::vector<host::ParameterSetting>& settings) const;
    // "Bypass", "Gain" and "Treshold" as the machine's texts say them.
    void ReadFacts();

    const host::MachineLibrary&           library_;
    int                                   channels_;
    std::unique_ptr<host::MachineSession> main_;
    std::unique_ptr<host::MachineSession> listener_;
    bool                                  compressing_      = false;
    bool                                  sendsSideChain_   = false;
    bool                                  filtersSideChain_ = false;
    std::vector<host::ParameterSetting>   settings_; // as configured, for QuietGain
    double                                quietGain_      = 1.0;
    bool                                  quietGainKnown_ = false;
    double                                makeupDb_       = 0.0;
    double                                thresholdDbfs_  = 0.0;
    std::vector<float>                    work_;
    std::vector<float>                    output_;
    std::vector<float>                    side_;
};

// The number at the start of a value text ("-20.0 dB" gives -20), or `otherwise`.
double TextNumber(const std::optional<std::string>& text, double otherwise);

} // namespace trevo::engine

#endif
