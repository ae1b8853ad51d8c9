#include "dsp/processor_features.h"

// The header is written for C (its functions return _Bool), which GCC's C++ takes and clang's
// does not: clang builds (the fuzzers) ask the processor instead.
#if defined(__x86_64__) && defined(__has_include) && !defined(__clang__)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h> // glibc 2.33 and later
#define TREVO_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace trevo::dsp {

#if defined(TREVO_GLIBC_CPU_FEATURES)
bool HasAvx2() {
    return CPU_FEATURE_ACTIVE(AVX2);
}

bool HasAvx2AndFma() {
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA);
}

bool HasAvx2AndPopcnt() {
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
}
#elif defined(__x86_64__)
bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool HasAvx2AndFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool HasAvx2AndPopcnt() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#else
bool HasAvx2() {
    return false;
}

bool HasAvx2AndFma() {
    return false;
}

bool HasAvx2AndPopcnt() {
    return false;
}
#endif

} // namespace trevo::dsp
