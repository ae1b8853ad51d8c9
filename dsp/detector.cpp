#include "dsp/detector.h"

#include <cmath>

namespace trevo::dsp {

void DecayEnvelope(double& envelope, std::int32_t frameCount, const Ballistics& ballistics) {
    // n silent frames each multiply by (1 - decay); the power takes them in one step.
    envelope =
        envelope * std::pow(1.0 - ballistics.decayCoefficient, static_cast<double>(frameCount));
}

SubnormalSilentDecay::SubnormalSilentDecay(double decayCoefficient) {
    const std::uint64_t bits     = Bits(decayCoefficient);
    const int           exponent = static_cast<int>(bits >> 52); // biased; the sign bit is 0
    // Normal coefficients below 1 only: decay = (2^52 + fraction) * 2^(exponent - 1075).
    if (!(decayCoefficient > 0.0 && decayCoefficient < 1.0) || exponent == 0) {
        return;
    }
    usable_   = true;
    mantissa_ = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    shift_    = 1075 - exponent; // 53 or more
    // m * mantissa < 2^105 for every m below 2^52: with a shift beyond 105, every m settles.
    if (shift_ > 105) {
        settled_ = std::uint64_t{1} << 52;
        return;
    }
    const unsigned __int128 half  = static_cast<unsigned __int128>(1) << (shift_ - 1);
    const unsigned __int128 limit = half / mantissa_; // m * mantissa <= half rounds to 0
    halfLessOne_                  = half - 1;
    settled_                      = limit > (std::uint64_t{1} << 52) ? std::uint64_t{1} << 52
                                                                     : static_cast<std::uint64_t>(limit);
}

} // namespace trevo::dsp
