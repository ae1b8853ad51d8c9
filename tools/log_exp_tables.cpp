// Writes dsp/log_exp_tables.h, the tables and constants of the vector logarithm and
// exponential, to standard output. Every value is computed in quadruple precision
// (libquadmath) and rounded once to double, so the result does not depend on this processor's
// own log and exp. A test runs it and compares its output with the checked-in header:
//   trevo_log_exp_tables > dsp/log_exp_tables.h
#include <quadmath.h>

#include <cstdio>

namespace {

using Quad = __float128; // every constant written below is exact in double

constexpr int kRows = 128; // subintervals of the logarithm, steps of the exponential

// The logarithm's reduced argument z lies in [0.6875, 1.375); its subintervals are 2^-8 wide
// below 1 (rows 0..79) and 2^-7 wide from 1 (rows 80..127), as the exponent changes there.
constexpr int  kRowsBelowOne = 80;
constexpr Quad kLowestZ      = Quad(0.6875);

// The high parts are multiples of these powers of two, so that the kernels' products of an
// exponent k with them are exact: k ln2 + log c for |k| <= 1075, and k ln2/128 for
// |k| <= 700 * 128 / ln2.
constexpr int kLogHighExponent    = -42;
constexpr int kLn2Over128Exponent = -43;

// v rounded to the nearest multiple of 2^exponent, then to double (exact by construction).
double RoundedToMultiple(Quad v, int exponent) {
    const Quad unit = ldexpq(Quad(1.0), exponent);
    return static_cast<double>(nearbyintq(v / unit) * unit);
}

// The centre of subinterval `row`; the two that touch 1 use 1 itself, so that the logarithm
// near 1 keeps its relative accuracy.
double InverseCentre(int row) {
    if (row == kRowsBelowOne - 1 || row == kRowsBelowOne) {
        return 1.0;
    }
    const Quad lower = row < kRowsBelowOne ? kLowestZ + row / Quad(256.0)
                                           : Quad(1.0) + (row - kRowsBelowOne) / Quad(128.0);
    const Quad width = row < kRowsBelowOne ? Quad(1.0) / 256 : Quad(1.0) / 128;
    return static_cast<double>(Quad(1.0) / (lower + width / 2));
}

void PrintHeader() {
    std::printf(
        "// The tables and constants of the vector logarithm and exponential (log_exp_lanes.h).\n"
        "// Written by tools/log_exp_tables.cpp in quadruple precision; do not edit: a test\n"
        "// regenerates this file and compares.\n"
        "#ifndef TREVO_DSP_LOG_EXP_TABLES_H\n"
        "#define TREVO_DSP_LOG_EXP_TABLES_H\n"
        "\n"
        "namespace trevo::dsp {\n"
        "\n");
}

void PrintLogTable() {
    std::printf(
        "// One row per subinterval of z in [0.6875, 1.375): 1/c for its centre c, then -log(1/c)\n"
        "// split into a multiple of 2^-42 and the rest; the fourth slot pads the row to 32 "
        "bytes,\n"
        "// so that one load fetches it.\n"
        "struct LogRow {\n"
        "    double inverseCentre, centreHigh, centreLow, unused;\n"
        "};\n"
        "alignas(64) constexpr LogRow kLogTable[%d] = {\n",
        kRows);
    for (int row = 0; row < kRows; ++row) {
        const double inverse = InverseCentre(row);
        const Quad   value   = -logq(static_cast<Quad>(inverse));
        const double high    = RoundedToMultiple(value, kLogHighExponent);
        const double low     = static_cast<double>(value - high);
        std::printf("    {%a, %a, %a, 0.0},\n", inverse, high, low);
    }
    const Quad   ln2  = logq(Quad(2.0));
    const double high = RoundedToMultiple(ln2, kLogHighExponent);
    std::printf("};\n"
                "// ln 2 split at 2^-42, as the table's logarithms.\n"
                "constexpr double kLn2High = %a;\n"
                "constexpr double kLn2Low  = %a;\n"
                "\n",
                high, static_cast<double>(ln2 - high));
}

void PrintExpTable() {
    std::printf("// 2^(j/128) as a double and the rest.\n"
                "struct ExpRow {\n"
                "    double high, low;\n"
                "};\n"
                "alignas(64) constexpr ExpRow kExpTable[%d] = {\n",
                kRows);
    for (int j = 0; j < kRows; ++j) {
        const Quad   value = exp2q(static_cast<Quad>(j) / kRows);
        const double high  = static_cast<double>(value);
        std::printf("    {%a, %a},\n", high, static_cast<double>(value - high));
    }
    const Quad   ln2Over128 = logq(Quad(2.0)) / kRows;
    const double high       = RoundedToMultiple(ln2Over128, kLn2Over128Exponent);
    std::printf("};\n"
                "// ln2/128 split at 2^-43, and its inverse.\n"
                "constexpr double kLn2Over128High = %a;\n"
                "constexpr double kLn2Over128Low  = %a;\n"
                "constexpr double k128OverLn2     = %a;\n"
                "\n",
                high, static_cast<double>(ln2Over128 - high),
                static_cast<double>(kRows / logq(Quad(2.0))));
}

} // namespace

int main() {
    PrintHeader();
    PrintLogTable();
    PrintExpTable();
    std::printf("} // namespace trevo::dsp\n"
                "\n"
                "#endif\n");
    return 0;
}
