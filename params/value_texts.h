// Short texts that show a raw parameter value in the parameter's units.
#ifndef TREVO_PARAMS_VALUE_TEXTS_H
#define TREVO_PARAMS_VALUE_TEXTS_H

#include <cstdint>

namespace trevo::params {

// The text for `value` of parameter `parameterIndex` (host order), or null when there is none.
// Labels are constant; formatted numbers share one 16-byte area per process, valid until the
// next formatted answer.
const char* FormatValue(std::int32_t parameterIndex, std::int32_t value);

} // namespace trevo::params

#endif
