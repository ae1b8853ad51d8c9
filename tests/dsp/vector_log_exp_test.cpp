// The vector logarithm and exponential and the choice of kernels: within 1 ulp of the exact
// values on this processor, and glibc's functions bit for bit where no vector kernel runs.
#include "dsp/math_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "dsp/gain_computer.h"
#include "dsp/processor_features.h"

namespace trevo::testing {
namespace {

// Error of a double result in units in the last place of the exact value (long double is
// eleven bits finer, close enough to exact here).
double UlpError(double actual, long double exact) {
    const double rounded = static_cast<double>(exact);
    if (std::isinf(rounded) || std::isinf(actual)) {
        return actual == rounded ? 0.0 : HUGE_VAL; // beyond the largest double
    }
    int exponent;
    std::frexp(rounded == 0.0 ? std::numeric_limits<double>::min() : rounded, &exponent);
    const long double ulp = std::ldexp(1.0L, std::max(exponent - 53, -1074));
    return static_cast<double>(std::fabs(static_cast<long double>(actual) - exact) / ulp);
}

// The vector logarithm and exponential that this processor's gain kernel takes, against the
// exact values: within 1 ulp everywhere, over the whole range of positive doubles and of
// exponents, densely near 1 and 0, and around the points where their reductions switch.
TEST(VectorLogExp, TheVectorLogarithmAndExponentialAreWithinOneUlp) {
    const std::uint32_t seed = 2718;
    std::printf("function seed %u, kernel %s\n", static_cast<unsigned>(seed),
                dsp::ChosenKernels().name);
    std::mt19937_64                        random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    std::vector<double> x;
    for (int i = 0; i < 400000; ++i) { // log-uniform over the positive normal doubles
        x.push_back(std::exp2(-1022.0 + 2045.0 * unit(random)));
    }
    for (int e = 1; e <= 60; ++e) { // near 1, from both sides
        for (int i = 0; i < 2000; ++i) {
            const double step = std::ldexp(unit(random), -e);
            x.push_back(1.0 + step);
            x.push_back(1.0 - step / 2);
        }
    }
    for (int i = 0; i <= 256; ++i) { // the subintervals' edges, at several binades
        for (const int binade : {-20, -1, 0, 1, 300}) {
            const double edge = std::ldexp(0.6875 + i / 256.0, binade);
            for (double v = edge, n = 0; n < 3; ++n) {
                x.push_back(v);
                v = std::nextafter(v, HUGE_VAL);
            }
            x.push_back(std::nextafter(edge, 0.0));
        }
    }
    for (const double v : {std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                           1.0, 2.0, 0.5, 1e-6, 1e-300, 5e-324, 1e-310, HUGE_VAL}) {
        x.push_back(v);
    }
    // Each function's own range (positive normal arguments; |y| < 700) and the rest, which go
    // to glibc's functions, measured apart.
    auto worst = [](auto function, auto exact, std::vector<double> arguments, auto ownRange,
                    bool own) {
        arguments.erase(std::remove_if(arguments.begin(), arguments.end(),
                                       [&](double v) { return ownRange(v) != own; }),
                        arguments.end());
        std::vector<double> results(arguments.size());
        function(arguments.data(), results.data(), static_cast<int>(arguments.size()));
        std::pair<double, double> largest{0.0, 0.0}; // error in ulp, at
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const double error = UlpError(results[i], exact(arguments[i]));
            if (error > largest.first) {
                largest = {error, arguments[i]};
            }
        }
        return largest;
    };
    auto                exactLog = [](double v) { return std::log(static_cast<long double>(v)); };
    auto                logRange = [](double v) { return v >= 2.2250738585072014e-308; };
    auto                exactExp = [](double v) { return std::exp(static_cast<long double>(v)); };
    auto                expRange = [](double v) { return std::fabs(v) < 700.0; };
    std::vector<double> y;
    for (int i = 0; i < 400000; ++i) {
        y.push_back(-745.0 + 1455.0 * unit(random));
        y.push_back(-60.0 + 70.0 * unit(random)); // the gain law's usual range
        y.push_back(std::ldexp(unit(random) - 0.5, -static_cast<int>(random() % 60)));
    }
    const long double ln2Over128 = std::log(2.0L) / 128;
    for (int k = -2000; k <= 2000; ++k) { // the reduction's switching points
        const double point = static_cast<double>(k * ln2Over128 + ln2Over128 / 2);
        y.push_back(point);
        y.push_back(std::nextafter(point, HUGE_VAL));
        y.push_back(std::nextafter(point, -HUGE_VAL));
    }
    for (const double v : {0.0, -0.0, 700.0, -700.0, std::nextafter(700.0, 0.0), 709.7, -708.0,
                           -744.0, 1e-300, -1e-300}) {
        y.push_back(v);
    }
    const dsp::MathKernels& kernels = dsp::ChosenKernels();
    double                  largest = 0.0;
    for (const bool own : {true, false}) {
        const auto log = worst(kernels.logarithms, exactLog, x, logRange, own);
        const auto exp = worst(kernels.exponentials, exactExp, y, expRange, own);
        std::printf("%s: log largest error %.3f ulp at %.17g, exp %.3f ulp at %.17g\n",
                    own ? "own range" : "the rest", log.first, log.second, exp.first, exp.second);
        largest = std::max({largest, log.first, exp.first});
    }
    EXPECT_LE(largest, 1.0);
}

#if defined(__x86_64__)
// The kernels are chosen from the C library's record of the processor's features; it must
// agree with the processor's own answer (GCC's probe, which asks it through CPUID).
TEST(MathKernels, TheProcessorsFeaturesAreTheOnesItReports) {
    __builtin_cpu_init();
    const bool avx2   = __builtin_cpu_supports("avx2");
    const bool fma    = __builtin_cpu_supports("fma");
    const bool popcnt = __builtin_cpu_supports("popcnt");
    EXPECT_EQ(dsp::HasAvx2(), avx2);
    EXPECT_EQ(dsp::HasAvx2AndFma(), avx2 && fma);
    EXPECT_EQ(dsp::HasAvx2AndPopcnt(), avx2 && popcnt);
}
#endif

// The record that any processor runs is glibc's functions and the per-frame law, bit for bit:
// what block processing gives on processors without AVX2 and in builds without vector math.
TEST(MathKernels, ThePortableKernelsAreGlibcsFunctionsBitForBit) {
    const dsp::MathKernels& portable = dsp::PortableKernels();
    std::vector<double>     x, y;
    for (int i = -700; i <= 700; ++i) {
        y.push_back(i * 0.37);
        x.push_back(std::exp2(i * 1.3));
    }
    x.push_back(0.0);
    x.push_back(HUGE_VAL);
    y.push_back(800.0);
    std::vector<double> logs(x.size()), exps(y.size());
    portable.logarithms(x.data(), logs.data(), static_cast<int>(x.size()));
    portable.exponentials(y.data(), exps.data(), static_cast<int>(y.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(logs[i], std::log(x[i])) << x[i];
    }
    for (std::size_t i = 0; i < y.size(); ++i) {
        EXPECT_EQ(exps[i], std::exp(y[i])) << y[i];
    }
    // 4:1 above -20 dB with a 2-neper knee and 6 dB makeup; envelopes from the edge upwards.
    const double        s = 0.25, w = 2.0, T = 0.1;
    const dsp::GainLaw  law{s,
                           T,
                           1.0 / T,
                           w,
                           std::exp(-w),
                           (s - 1.0) / (w * 4.0),
                           (s + 1.0) * 0.5,
                           (s * w - w) * 0.25,
                           1.9952623f};
    std::vector<double> envelopes;
    for (double e = T * law.kneeFloor; e < 4.0; e *= 1.01) {
        envelopes.push_back(e);
    }
    std::vector<double> gains(envelopes.size());
    portable.gains(envelopes.data(), gains.data(), static_cast<int>(envelopes.size()), law);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        EXPECT_EQ(gains[i], dsp::GainAboveKneeFloor(envelopes[i], law)) << envelopes[i];
    }
}

} // namespace
} // namespace trevo::testing
