// The units table against the machine itself: every figure the host tools show is measured
// here through the host driver — the knee's width and the ratio on the static curve, the 95 %
// and time-constant times on a step, f0, Q and bandwidth on a tone sweep of the side-chain
// filter (Bypass Envelope outputs what the detector hears).
#include "host/filter_response.h"
#include "host/parameter_units.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "host/machine_format.h"
#include "host/machine_parameters.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

using host::Parameter;

constexpr double kPi          = 3.141592653589793;
constexpr double kRate        = host::kMachineRateHz;
constexpr double kDbPerNeper  = 8.685889638065035;
constexpr int    kBisections  = 30;
constexpr int    kBypassEnv   = 0;
constexpr int    kBypassOff   = 1;
constexpr int    kPassthrough = 4;

double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

// A session with named raw values staged (the rest at their defaults).
class Probe {
public:
    explicit Probe(std::initializer_list<std::pair<Parameter, std::int32_t>> values)
        : session_(MachineLibrary(), NotStarted()), map_(session_.Description()) {
        for (const auto& [parameter, raw] : values) {
            session_.Set(map_.IndexOf(parameter), raw);
        }
        session_.StartAsAfterSilence();
    }

    host::MachineSession& Session() { return session_; }

    // Runs `samples` (mono, full scale 1.0) through the machine; the output at full scale 1.0.
    std::vector<double> Run(const std::vector<double>& samples) {
        std::vector<float> block(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            block[i] = static_cast<float>(samples[i] * host::kFullScale);
        }
        session_.RunMono(block.data(), block.size());
        std::vector<double> output(block.size());
        for (std::size_t i = 0; i < block.size(); ++i) {
            output[i] = block[i] * static_cast<double>(host::kInverseFullScale);
        }
        return output;
    }

private:
    static host::SessionOptions NotStarted() {
        host::SessionOptions options;
        options.start = false;
        return options;
    }
    host::MachineSession     session_;
    const host::ParameterMap map_;
};

// ---------------------------------------------------------------------------------------------
// The static curve: steady levels with the fastest attack and decay, no side-chain filter.

// Gain reduction in dB at a steady level, measured on the machine's settled output.
class StaticCurve {
public:
    StaticCurve(std::int32_t threshold, std::int32_t ratio, std::int32_t knee,
                std::int32_t gain = 0)
        : threshold_(threshold), ratio_(ratio), knee_(knee), gain_(gain) {}

    double ReductionDb(double levelDbfs) const {
        Probe                     probe({{Parameter::FilterType, kPassthrough},
                                         {Parameter::Threshold, threshold_},
                                         {Parameter::Ratio, ratio_},
                                         {Parameter::Knee, knee_},
                                         {Parameter::Attack, 1},
                                         {Parameter::Decay, 1},
                                         {Parameter::Gain, gain_},
                                         {Parameter::Bypass, kBypassOff}});
        const double              level = std::pow(10.0, levelDbfs / 20.0);
        const std::vector<double> out   = probe.Run(std::vector<double>(512, level));
        return -Db(out.back() / static_cast<float>(level));
    }

private:
    std::int32_t threshold_, ratio_, knee_, gain_;
};

// The level where `above(level)` turns true, between `low` (false) and `high` (true).
template <typename Predicate> double Edge(double low, double high, const Predicate& above) {
    for (int i = 0; i < kBisections; ++i) {
        const double middle          = (low + high) / 2.0;
        (above(middle) ? high : low) = middle;
    }
    return (low + high) / 2.0;
}

TEST(MeasuredUnits, KneeWidthThresholdAndRatioOnTheStaticCurve) {
    constexpr double   kTiny     = 1e-5; // dB: well above the float output's 5e-7 dB resolution
    const std::int32_t threshold = 88;   // -20 dBFS
    const std::int32_t ratio     = 30;   // 4:1
    for (const std::int32_t knee : {0, 3, 10, 30, 60}) {
        const StaticCurve curve(threshold, ratio, knee);
        const double      width = host::KneeWidthDb(knee);
        const double      t     = host::ThresholdDbfs(threshold);
        // Above the knee the curve is a straight line; two points well beyond it give it.
        const double l1    = t + width / 2.0 + 6.0;
        const double l2    = l1 + 6.0;
        const double r1    = curve.ReductionDb(l1);
        const double r2    = curve.ReductionDb(l2);
        const double slope = (r2 - r1) / (l2 - l1);
        const auto   line  = [&](double level) { return r1 + slope * (level - l1); };
        EXPECT_NEAR(1.0 / (1.0 - slope), host::RatioToOne(ratio), 1e-4) << "knee " << knee;
        // Where the line meets zero reduction is the threshold.
        EXPECT_NEAR(l1 - r1 / slope, t, 1e-3) << "knee " << knee;
        // The soft region: from the first reduction to where the curve joins the line.
        const double start = Edge(t - width, t + 1.0,
                                  [&](double level) { return curve.ReductionDb(level) > kTiny; });
        const double end   = Edge(t + width, t - 1.0, [&](double level) {
            return std::fabs(curve.ReductionDb(level) - line(level)) > kTiny;
        });
        EXPECT_NEAR(end - start, width, 0.15) << "knee " << knee;
        EXPECT_NEAR((start + end) / 2.0, t, 0.05) << "knee " << knee;
    }
}

TEST(MeasuredUnits, MakeupGainBelowTheKnee) {
    for (const std::int32_t gain : {0, 6, 18}) {
        const StaticCurve curve(88, 30, 0, gain);
        EXPECT_NEAR(-curve.ReductionDb(-60.0), host::MakeupGainDb(gain), 1e-5) << "gain " << gain;
    }
}

// ---------------------------------------------------------------------------------------------
// A step: with a hard knee at -64 dBFS and 2:1, the gain is (envelope / threshold)^-1/2, so
// the envelope's course relative to its end is the gain's, squared and inverted.

struct StepTimes {
    double timeConstantMs; // to 1 - e^-1 of the step
    double time95Ms;       // to 1 - e^-3
};

StepTimes MeasureStep(bool rise, std::int32_t raw) {
    Probe             probe({{Parameter::FilterType, kPassthrough},
                             {Parameter::Threshold, 0},
                             {Parameter::Ratio, 10},
                             {Parameter::Knee, 0},
                             {Parameter::Attack, rise ? raw : 1},
                             {Parameter::Decay, rise ? 1 : raw},
                             {Parameter::Bypass, kBypassOff}});
    constexpr double  kHigh  = 0.5;
    constexpr double  kLow   = 0.005; // 40 dB down, still 18 dB above the threshold
    const std::size_t frames = static_cast<std::size_t>(host::Time95Ms(raw) * kRate / 1000.0 * 10);
    if (!rise) {
        probe.Run(std::vector<double>(static_cast<std::size_t>(kRate), kHigh)); // settled high
    }
    const double              level = rise ? kHigh : kLow;
    const std::vector<double> out   = probe.Run(std::vector<double>(frames, level));
    const double              last  = out.back() / level;
    // The envelope from the gain: (gain / settled gain)^-2 of the settled envelope.
    const double from     = rise ? 0.0 : kHigh / level;
    auto         fraction = [&](std::size_t n) {
        const double envelope = std::pow(out[n] / level / last, -2.0); // relative to the end
        return (envelope - from) / (1.0 - from);
    };
    StepTimes times{-1.0, -1.0};
    for (std::size_t n = 0; n < frames; ++n) {
        const double covered = fraction(n);
        if (times.timeConstantMs < 0 && covered >= 1.0 - std::exp(-1.0)) {
            times.timeConstantMs = (n + 1) * 1000.0 / kRate;
        }
        if (times.time95Ms < 0 && covered >= 1.0 - std::exp(-3.0)) {
            times.time95Ms = (n + 1) * 1000.0 / kRate;
        }
    }
    return times;
}

TEST(MeasuredUnits, AttackAndDecayTimesOnAStep) {
    constexpr double kOneSampleMs = 1000.0 / kRate;
    for (const std::int32_t raw : {20, 100, 400, 2000}) {
        for (const bool rise : {true, false}) {
            const StepTimes measured = MeasureStep(rise, raw);
            EXPECT_NEAR(measured.timeConstantMs, host::TimeConstantMs(raw), 1.5 * kOneSampleMs)
                << (rise ? "attack " : "decay ") << raw;
            EXPECT_NEAR(measured.time95Ms, host::Time95Ms(raw), 1.5 * kOneSampleMs)
                << (rise ? "attack " : "decay ") << raw;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The side-chain filter: steady tones in, the filtered copy out (Bypass Envelope).

class Sweep {
public:
    Sweep(std::int32_t type, std::int32_t cutoff, std::int32_t q)
        : type_(type), cutoff_(cutoff), q_(q) {}

    // The filter's gain in dB at `hz`: amplitude of the settled output against the input's.
    double GainDb(double hz) const {
        constexpr std::size_t kFrames    = 8192;
        constexpr std::size_t kSettled   = 4096; // the last frames, past any transient
        constexpr double      kAmplitude = 0.25;
        Probe                 probe({{Parameter::FilterType, type_},
                                     {Parameter::FilterCutoff, cutoff_},
                                     {Parameter::FilterQ, q_},
                                     {Parameter::Bypass, kBypassEnv}});
        const double          w = 2.0 * kPi * hz / kRate;
        std::vector<double>   tone(kFrames);
        for (std::size_t n = 0; n < kFrames; ++n) {
            tone[n] = kAmplitude * std::sin(w * static_cast<double>(n));
        }
        const std::vector<double> out = probe.Run(tone);
        // Least squares fit of a sin + b cos over the settled frames.
        double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
        for (std::size_t n = kFrames - kSettled; n < kFrames; ++n) {
            const double s = std::sin(w * static_cast<double>(n));
            const double c = std::cos(w * static_cast<double>(n));
            ss += s * s;
            cc += c * c;
            sc += s * c;
            ys += out[n] * s;
            yc += out[n] * c;
        }
        const double determinant = ss * cc - sc * sc;
        const double a           = (ys * cc - yc * sc) / determinant;
        const double b           = (yc * ss - ys * sc) / determinant;
        return Db(std::hypot(a, b) / kAmplitude);
    }

    // The frequency (between `low` and `high`, in a log scale) where the gain turns
    // below `db` walking from `inside` to `outside`.
    double Crossing(double inside, double outside, double db) const {
        double in = std::log(inside), out = std::log(outside);
        for (int i = 0; i < kBisections; ++i) {
            const double middle                        = (in + out) / 2.0;
            (GainDb(std::exp(middle)) < db ? out : in) = middle;
        }
        return std::exp((in + out) / 2.0);
    }

    // The frequency of the largest gain between `low` and `high` (golden section).
    double Peak(double low, double high) const {
        const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
        double       a = std::log(low), b = std::log(high);
        for (int i = 0; i < kBisections; ++i) {
            const double c = b - golden * (b - a);
            const double d = a + golden * (b - a);
            (GainDb(std::exp(c)) > GainDb(std::exp(d)) ? b : a) =
                GainDb(std::exp(c)) > GainDb(std::exp(d)) ? d : c;
        }
        return std::exp((a + b) / 2.0);
    }

private:
    std::int32_t type_, cutoff_, q_;
};

struct FilterCase {
    std::int32_t type, cutoff, q;
};

TEST(MeasuredUnits, LowAndHighPassQAndMinusThreeDbPointsOnASweep) {
    for (const FilterCase c : {FilterCase{0, 41, 49}, FilterCase{0, 41, 100}, FilterCase{1, 41, 49},
                               FilterCase{1, 70, 90}, FilterCase{0, 20, 64}}) {
        const Sweep             sweep(c.type, c.cutoff, c.q);
        const host::FilterShape shape = host::ShapeOf(c.type);
        const double            f0    = host::CutoffHz(c.cutoff);
        // A second-order low- or high-pass has the gain Q at its design frequency.
        EXPECT_NEAR(std::pow(10.0, sweep.GainDb(f0) / 20.0) / host::FilterQ(c.cutoff, c.q), 1.0,
                    0.001)
            << "type " << c.type << " cutoff " << c.cutoff << " q " << c.q;
        // The -3 dB point (against the 0 dB passband) the table shows for F Cut.
        const double edge     = host::MinusThreeDbHz(shape, c.cutoff, c.q);
        const double measured = shape == host::FilterShape::LowPass
                                    ? sweep.Crossing(5.0, 21000.0, -3.0103)
                                    : sweep.Crossing(21000.0, 5.0, -3.0103);
        EXPECT_NEAR(measured / edge, 1.0, 0.001)
            << "type " << c.type << " cutoff " << c.cutoff << " q " << c.q;
    }
}

TEST(MeasuredUnits, BandPassCentreAndBandwidthOnASweep) {
    for (const FilterCase c :
         {FilterCase{2, 41, 49}, FilterCase{2, 60, 100}, FilterCase{2, 30, 20}}) {
        const Sweep  sweep(c.type, c.cutoff, c.q);
        const double f0     = host::CutoffHz(c.cutoff);
        const double centre = sweep.Peak(f0 / 3.0, f0 * 3.0);
        EXPECT_NEAR(centre / f0, 1.0, 0.005) << "cutoff " << c.cutoff << " q " << c.q;
        const double top = sweep.GainDb(centre);
        EXPECT_NEAR(top, 0.0, 0.01) << "0 dB at the centre";
        const double low  = sweep.Crossing(centre, 5.0, top - 3.0103);
        const double high = sweep.Crossing(centre, 21000.0, top - 3.0103);
        EXPECT_NEAR(std::log2(high / low) / host::BandwidthOctaves(c.cutoff, c.q), 1.0, 0.002)
            << "cutoff " << c.cutoff << " q " << c.q;
    }
}

TEST(MeasuredUnits, NotchCentreAndBandwidthOnASweep) {
    for (const FilterCase c : {FilterCase{3, 41, 64}, FilterCase{3, 60, 100}}) {
        const Sweep  sweep(c.type, c.cutoff, c.q);
        const double f0 = host::CutoffHz(c.cutoff);
        EXPECT_LT(sweep.GainDb(f0), -40.0) << "the notch sits on f0";
        const double low  = sweep.Crossing(5.0, f0, -3.0103);
        const double high = sweep.Crossing(21000.0, f0, -3.0103);
        EXPECT_NEAR(std::log2(high / low) / host::BandwidthOctaves(c.cutoff, c.q), 1.0, 0.002)
            << "cutoff " << c.cutoff << " q " << c.q;
    }
}

} // namespace
} // namespace trevo::testing
