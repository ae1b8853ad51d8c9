// The controls' physical values to the machine's raw values at the host's sample rate, and
// back. The laws are the units module's; this adds the rate: the machine counts its times
// and frequencies in samples of 44100 Hz, so at another rate a time in ms needs rate / 44100
// times the raw value, and a cutoff is the table entry whose frequency at the rate is nearest.
#ifndef TREVO_LV2_CONTROL_CONVERSION_H
#define TREVO_LV2_CONTROL_CONVERSION_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/machine_parameters.h"
#include "lv2/port_layout.h"
#include "plugin/machine_interface.h"

namespace trevo::lv2 {

// One value per control, in port order.
using ControlValues = std::array<float, kControlCount>;
// One raw value per machine parameter, in the machine's host order.
using RawValues = std::array<std::int32_t, host::kKnownParameterCount>;

constexpr int kFilterChoiceCount = 5; // low-pass, high-pass, band-pass, notch, none

class ControlConversion {
public:
    // Null, with the reason in `error`, when the machine lacks a parameter or a label the
    // controls need.
    static std::optional<ControlConversion> For(const MachineDescription& description,
                                                const host::ValueText& texts, double sampleRateHz,
                                                std::string* error);

    double SampleRateHz() const { return sampleRateHz_; }

    // Raw values for `controls`; every value is snapped to the nearest raw step within the
    // parameter's range (an enumeration's index is rounded and clamped). Never allocates.
    RawValues ToRaw(const ControlValues& controls) const;
    // What the machine does with `raw` at this rate, in the controls' units.
    ControlValues ToPhysical(const RawValues& raw) const;

    // Whether `raw` compresses ("Bypass" Off): the only mode whose gain a meter shows.
    bool Compresses(const RawValues& raw) const;

    // The machine's own defaults.
    RawValues DefaultRaw() const;
    // The smallest and largest raw value of `control`'s parameter.
    std::int32_t Minimum(Control control) const;
    std::int32_t Maximum(Control control) const;
    // The parameter's index in the machine's host order.
    int Index(Control control) const;

    // The Q of the side-chain filter at raw values (a filter type, a cutoff and a "F Q"): the
    // resonance of the low- and high-pass, centre over -3 dB width for band-pass and notch.
    // Constant time for the machine's values (a formula or the build's table); allocation-free.
    static double FilterQ(std::int32_t typeRaw, std::int32_t cutoffRaw, std::int32_t qRaw);
    // The frequency of cutoff entry `cutoffRaw` at this rate.
    double CutoffHzAtRate(std::int32_t cutoffRaw) const;
    // The time of "Attack" or "Decay" raw value `raw` at this rate, 95 % of a step, in ms.
    double TimeMsAtRate(std::int32_t raw) const;

private:
    ControlConversion(const MachineDescription& description, double sampleRateHz);

    const MachineDescription* description_;
    host::ParameterMap        map_;
    double                    sampleRateHz_;
    // The machine's raw value for each choice of the enumerations, by the machine's labels.
    std::array<std::int32_t, kFilterChoiceCount> filterRaw_{};
    std::array<std::int32_t, kModeCount>         modeRaw_{};
};

// The machine parameter behind each control.
host::Parameter ParameterOf(Control control);

} // namespace trevo::lv2

#endif
