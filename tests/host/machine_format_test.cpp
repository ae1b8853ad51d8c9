// The host's facts about the machine's audio format are the machine's own.
#include "host/machine_format.h"

#include <gtest/gtest.h>

#include "dsp/units.h"
#include "host/machine_parameters.h"
#include "host/machine_session.h"
#include "params/parameter_index.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// These checks run at compile time, so a constant changed on one side only stops the build.
static_assert(host::kFullScale == dsp::kFullScale, "one full scale on both sides");
static_assert(host::kInverseFullScale == dsp::kInverseFullScale, "and its exact inverse");
// 32768 × 2^-15 is 1 with no rounding, so scaling a float by one and then the other returns the
// same value, barring overflow and underflow.
static_assert(host::kInverseFullScale * host::kFullScale == 1.0f, "2^-15 is exact");
static_assert(host::kHostBlockFrames == static_cast<std::size_t>(dsp::kMaxFramesPerBlock),
              "a host block fits the machine's scratch buffer");
// Two one-sided differences bound the error both ways, as std::fabs is not constexpr before C++23.
// A rate of 44100 Hz gives 44100 / 10000 = 4.41 samples, and the tolerance allows for rounding.
static_assert(host::kMachineRateHz / 10000.0 - dsp::kSamplesPerTenthMs < 1e-12 &&
                  dsp::kSamplesPerTenthMs - host::kMachineRateHz / 10000.0 < 1e-12,
              "the times' 4.41 samples per tenth of a ms are the host's rate");

// Found by name in the loaded machine's descriptors, the host's parameters sit where the
// machine's own ParameterBlock order puts them.
TEST(MachineParameters, AreFoundByNameWhereTheMachinePutsThem) {
    // The descriptors alone are enough here; no session is opened.
    const MachineDescription& description = *MachineLibrary().Info();
    const host::ParameterMap  map(description);
    const struct {
        host::Parameter        host;
        params::ParameterIndex machine;
    } cases[] = {
        {host::Parameter::FilterType, params::ParameterIndex::FilterType},
        {host::Parameter::FilterCutoff, params::ParameterIndex::FilterCutoff},
        {host::Parameter::FilterQ, params::ParameterIndex::FilterQ},
        {host::Parameter::Threshold, params::ParameterIndex::Threshold},
        {host::Parameter::Ratio, params::ParameterIndex::Ratio},
        {host::Parameter::Knee, params::ParameterIndex::Knee},
        {host::Parameter::Attack, params::ParameterIndex::Attack},
        {host::Parameter::Decay, params::ParameterIndex::Decay},
        {host::Parameter::Gain, params::ParameterIndex::Gain},
        {host::Parameter::Bypass, params::ParameterIndex::Bypass},
    };
    // Both directions are checked, so the map must be its own inverse for these ten parameters. At
    // returns an optional, and an empty one fails the comparison too.
    for (const auto& c : cases) {
        EXPECT_EQ(map.IndexOf(c.host), static_cast<int>(c.machine)) << host::ShortName(c.host);
        EXPECT_EQ(map.At(static_cast<int>(c.machine)), c.host) << host::ShortName(c.host);
    }
    // The indexes just before the first and just past the last parameter must give no parameter.
    EXPECT_EQ(map.At(-1), std::nullopt);
    EXPECT_EQ(map.At(description.parameterCount), std::nullopt);
    // This lookup wants the machine's own spelling and returns -1 otherwise, unlike
    // ParameterArguments::FindParameter, which also accepts "threshold".
    EXPECT_EQ(host::FindParameter(description, "Threshold"), -1)
        << "the machine spells it Treshold";
}

// The labels are matched against texts obtained through a session, so one is opened here. The
// expected numbers are the machine's raw values: Bypass has Envelope at 0 and Off at 1, and the
// filter type has notch at 3 and passthrough at 4.
TEST(MachineParameters, LabelledValuesAreFoundByTheMachinesTexts) {
    host::MachineSession     session(MachineLibrary());
    const host::ParameterMap map(session.Description());
    const host::ValueText    texts  = host::TextsOf(session);
    const int                bypass = map.IndexOf(host::Parameter::Bypass);
    const int                type   = map.IndexOf(host::Parameter::FilterType);
    EXPECT_EQ(host::RawForLabel(session.Description(), texts, bypass, host::kBypassOffLabel), 1);
    EXPECT_EQ(host::RawForLabel(session.Description(), texts, bypass, host::kBypassEnvelopeLabel),
              0);
    EXPECT_EQ(host::RawForLabel(session.Description(), texts, type, host::kPassthroughLabel), 4);
    EXPECT_EQ(host::RawForLabel(session.Description(), texts, type, host::kNotchLabel), 3);
    // An unknown label and an index past the last parameter both give no value, so a caller must
    // test the result before using it.
    EXPECT_EQ(host::RawForLabel(session.Description(), texts, bypass, "Sometimes"), std::nullopt);
    EXPECT_EQ(host::RawForLabel(session.Description(), texts, 99, host::kBypassOffLabel),
              std::nullopt);
}

} // namespace
} // namespace trevo::testing
