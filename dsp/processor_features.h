// What this processor runs, for choosing vector kernels at their first use.
#ifndef TREVO_DSP_PROCESSOR_FEATURES_H
#define TREVO_DSP_PROCESSOR_FEATURES_H

namespace trevo::dsp {

// Whether AVX2 instructions, and FMA's besides, run here with the system's support for their
// registers. Read from what the C library found when the process started: asking the processor
// again (GCC's __builtin_cpu_supports) links in a probe that runs at every load of the module,
// about twenty CPUID instructions, each a trip to the hypervisor of a virtual machine (7 us on
// the development machine).
bool HasAvx2();
bool HasAvx2AndFma();
bool HasAvx2AndPopcnt();

} // namespace trevo::dsp

#endif
