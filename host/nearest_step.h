// The one rule every host uses to put a physical value on the machine's raw steps: the step
// whose value lies nearest, and at a tie the step past the target (the LV2 plug-in's choice
// since its first release, so that saved sessions keep their sound). Allocation-free, in
// O(log n) law evaluations, for run().
#ifndef TREVO_HOST_NEAREST_STEP_H
#define TREVO_HOST_NEAREST_STEP_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace trevo::host {

// How the distance between a step's value and the target is measured.
enum class Distance {
    Difference, // |value - target|: levels, times, frequencies
    Ratio,      // |ln(value / target)|: a Q, whose steps are even in ratio
};

// No Q is smaller than this; a target compared by ratio is raised to it.
constexpr double kSmallestRatioTarget = 1e-6;

// The raw value in [lowest, highest] whose `law(raw)` lies nearest `target`, for a law that
// rises or falls with raw; beyond the ends, the end. A tie goes to the step past the target.
template <typename Law>
std::int32_t NearestStep(std::int32_t lowest, std::int32_t highest, double target, const Law& law,
                         Distance distance = Distance::Difference) {
    if (distance == Distance::Ratio) {
        target = std::max(target, kSmallestRatioTarget);
    }
    const bool rising = law(highest) >= law(lowest);
    // The first raw value at or past the target.
    std::int32_t first = lowest;
    std::int32_t last  = highest;
    while (first < last) {
        const std::int32_t middle = first + (last - first) / 2;
        const double       value  = law(middle);
        if (rising ? value < target : value > target) {
            first = middle + 1;
        } else {
            last = middle;
        }
    }
    if (first == lowest) {
        return first;
    }
    const auto away = [&](double value) {
        return distance == Distance::Ratio ? std::fabs(std::log(value / target))
                                           : std::fabs(value - target);
    };
    return away(law(first - 1)) < away(law(first)) ? first - 1 : first;
}

} // namespace trevo::host

#endif
