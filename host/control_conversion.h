// The controls' physical values to the machine's raw values at a rate, and back, over the
// control table. The laws are the units module's; this adds the rate: the machine counts its
// times and frequencies in samples of 44100 Hz, so at another rate a time in ms needs
// rate / 44100 times the raw value, and a cutoff is the table entry whose frequency at the rate
// is nearest. Every host snaps here: the LV2 plug-in at the host's rate, the command line and
// Python at the machine's rate (or the signal's, when they run the machine there).
#ifndef TREVO_HOST_CONTROL_CONVERSION_H
#define TREVO_HOST_CONTROL_CONVERSION_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/control_table.h"
#include "host/machine_format.h"
#include "host/machine_parameters.h"
#include "plugin/machine_interface.h"

namespace trevo::host {

// One value per control, in port order.
using ControlValues = std::array<float, kMachineControlCount>;
// One raw value per machine parameter, in the machine's host order.
using MachineValues = std::array<std::int32_t, kKnownParameterCount>;

// What a law needs besides the raw value: the rate the machine runs at, and for a Q the
// filter's type and cutoff.
struct LawContext {
    double       rateHz    = kMachineRateHz;
    std::int32_t typeRaw   = 0;
    std::int32_t cutoffRaw = 0;
};

// The physical value of raw step `raw` under `law` (not for Law::Choice).
double PhysicalValue(Law law, std::int32_t raw, const LawContext& context);

// The raw step in [lowest, highest] for `physical`, by the row's law and snapping (not for
// choices): the one nearest-step rule of every host, on `physical` in single precision as a
// control port holds it. Allocation-free.
std::int32_t SnapToStep(const ControlRow& row, double physical, std::int32_t lowest,
                        std::int32_t highest, const LawContext& context);

// The Q of the side-chain filter at raw values (a filter type, a cutoff and a "F Q"): the
// resonance of the low- and high-pass, centre over -3 dB width for band-pass and notch.
// Constant time for the machine's values (a formula or the build's table); allocation-free.
double FilterQOf(std::int32_t typeRaw, std::int32_t cutoffRaw, std::int32_t qRaw);

// What `values` mean for `parameter` at the machine's rate, in its row's unit (the LV2 port's
// value at 44100 Hz); none for a choice.
std::optional<double> PhysicalAtMachineRate(Parameter parameter, const RawValues& values);

class ControlConversion {
public:
    // Null, with the reason in `error`, when the machine lacks a parameter or a label the
    // controls need.
    static std::optional<ControlConversion> For(const MachineDescription& description,
                                                const ValueText& texts, double sampleRateHz,
                                                std::string* error);

    double SampleRateHz() const { return sampleRateHz_; }

    // Raw values for `controls`; every value is snapped to the nearest raw step within the
    // parameter's range (an enumeration's index is rounded and clamped). Never allocates.
    MachineValues ToRaw(const ControlValues& controls) const;
    // What the machine does with `raw` at this rate, in the controls' units.
    ControlValues ToPhysical(const MachineValues& raw) const;

    // Whether `raw` compresses ("Bypass" Off): the only mode whose gain a meter shows.
    bool Compresses(const MachineValues& raw) const;
    // Whether `raw` listens to the side chain ("Bypass" Envelope): the machine's output is
    // its detector's filtered signal, not a gain applied to its input.
    bool Listens(const MachineValues& raw) const;

    // The machine's own defaults.
    MachineValues DefaultRaw() const;
    // The smallest and largest raw value of `control`'s parameter.
    std::int32_t Minimum(Control control) const;
    std::int32_t Maximum(Control control) const;
    // The parameter's index in the machine's host order.
    int Index(Control control) const;

    // The frequency of cutoff entry `cutoffRaw` at this rate.
    double CutoffHzAtRate(std::int32_t cutoffRaw) const;
    // The time of "Attack" or "Decay" raw value `raw` at this rate, 95 % of a step, in ms.
    double TimeMsAtRate(std::int32_t raw) const;

private:
    ControlConversion(const MachineDescription& description, double sampleRateHz);

    const MachineDescription* description_;
    ParameterMap              map_;
    double                    sampleRateHz_;
    // The machine's raw value for each choice of the enumerations, by the machine's labels.
    std::array<std::array<std::int32_t, kMostChoices>, kMachineControlCount> choiceRaw_{};
};

} // namespace trevo::host

#endif
