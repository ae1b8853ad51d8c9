// What the sound does with a parameter's raw value, in words a user reads beside the
// machine's own text (trevo's tables, the JSON summary, Python's parameters()).
#ifndef TREVO_HOST_PARAMETER_SENTENCES_H
#define TREVO_HOST_PARAMETER_SENTENCES_H

#include <string>

#include "host/machine_parameters.h"

namespace trevo::host {

// One line saying what the sound does with this parameter at `values` (the others matter
// for "F Cut" and "F Q"), e.g. "95 % of a rise in 40.0 ms (time constant 13.3 ms)".
std::string WhatTheSoundDoes(Parameter parameter, const RawValues& values);
// Whether the machine's own text already says the physical truth (the line adds nothing).
bool TextSaysIt(Parameter parameter);

} // namespace trevo::host

#endif
