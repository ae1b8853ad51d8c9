// placeholder
#include "dsp/coefficient_table.h"
#include <cstdlib>
namespace trevo::dsp {
const CoefficientTable* AcquireCoefficientTable() {
    static const CoefficientTable* table = static_cast<CoefficientTable*>(std::calloc(1, sizeof(CoefficientTable)));
    return table;
}
}
