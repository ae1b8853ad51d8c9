// placeholder
#include "params/value_texts.h"
namespace trevo::params {
const char* FormatValue(std::int32_t, std::int32_t) { return nullptr; }
}
