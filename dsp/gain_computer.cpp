#include "dsp/gain_computer.h"

#include <cmath>

#if TREVO_VECTOR_MATH
#include <immintrin.h>

#include <cstring>
#endif

namespace trevo::dsp {

namespace {

// The output level in nepers above the threshold for an input x nepers above it. A zero-width
// knee has no parabola (kneeA is not set then); rounding may put x just below 0, which still
// takes the slope.
inline double OutputNepers(double x, const GainLaw& law) {
    if (law.kneeWidth == 0.0 || x >= law.kneeWidth) {
        return x * law.slope;
    }
    return (x * law.kneeA + law.kneeB) * x + law.kneeC;
}

} // namespace

double GainAboveKneeFloor(double envelope, const GainLaw& law) {
    const double x = std::log(envelope * law.inverseThreshold);
    return (law.thresholdLevel * std::exp(OutputNepers(x, law))) *
           (static_cast<double>(law.makeupGain) / envelope);
}

namespace {

// The batch with glibc's functions, bit for bit as GainAboveKneeFloor. All logarithms first,
// then all exponentials: no call waits for the one before it.
void ScalarGains(const double* envelopes, double* gains, int count, const GainLaw& law) {
    for (int i = 0; i < count; ++i) {
        gains[i] = std::log(envelopes[i] * law.inverseThreshold);
    }
    const double makeupGain = law.makeupGain;
    for (int i = 0; i < count; ++i) {
        gains[i] = (law.thresholdLevel * std::exp(OutputNepers(gains[i], law))) *
                   (makeupGain / envelopes[i]);
    }
}

} // namespace

#if TREVO_VECTOR_MATH

namespace {

// Lanes beyond `count` take a harmless envelope; their gains are dropped.
constexpr double kPaddingEnvelope = 1.0;

// The last, partial group of lanes goes through a full-width kernel call on a padded copy.
template <int kLanes> struct Tail {
    double in[kLanes];
    double out[kLanes];
    Tail(const double* envelopes, int count) {
        for (int lane = 0; lane < kLanes; ++lane) {
            in[lane] = lane < count ? envelopes[lane] : kPaddingEnvelope;
        }
    }
    void Store(double* gains, int count) const {
        std::memcpy(gains, out, sizeof(double) * static_cast<std::size_t>(count));
    }
};

// The natural logarithm in four lanes, within about 0.52 ulp: x = 2^k z with z in [0.6875,
// 1.375); z's leading fraction bits pick one of 128 subintervals with a centre c (1 itself for
// the two that touch 1, so that the logarithm near 1 keeps its relative accuracy); then
// log x = k ln2 + log c + log1p(r), r = z / c - 1, |r| < 2^-7. k ln2 + log c is exact in
// double (ln 2 and log c are split at 2^-43), r's rounding error is carried exactly by a fused
// multiply-add, the sum with r is made exact by a two-sum, and the small terms are added last,
// so that only the final addition rounds noticeably. Fused multiply-adds are part of this
// function's design; the gain law's own arithmetic around it has none. The table below holds
// 1/c, and -log(1/c) split into a multiple of 2^-42 and the rest, computed in quadruple
// precision.
// One row per subinterval: 1/c, then -log(1/c) in two parts; the fourth slot pads the row to
// 32 bytes, so that one load fetches it.
struct LogRow {
    double inverseCentre, centreHigh, centreLow, unused;
};
alignas(64) constexpr LogRow kLogTable[128] = {
    {0x1.734f0c541fe8dp+0, -0x1.7cc7f7db47p-2, 0x1.7c61c38023cdcp-44, 0.0},
    {0x1.713786d9c7c09p+0, -0x1.76feecb947p-2, -0x1.75b19c9852c57p-46, 0.0},
    {0x1.6f26016f26017p+0, -0x1.713e33a46ap-2, -0x1.7bc12617e9472p-46, 0.0},
    {0x1.6d1a62681c861p+0, -0x1.6b85b4cffap-2, -0x1.fe6e50d372503p-45, 0.0},
    {0x1.6b1490aa31a3dp+0, -0x1.65d558d4cep-2, -0x1.558fd2dc5bdcp-51, 0.0},
    {0x1.691473a88d0cp+0, -0x1.602d08af09p-2, -0x1.ec69176df3f65p-46, 0.0},
    {0x1.6719f3601671ap+0, -0x1.5a8cadbbeep-2, 0x1.7be9b0af7ecf8p-48, 0.0},
    {0x1.6524f853b4aa3p+0, -0x1.54f431b7bep-2, -0x1.a7ef4c0910952p-46, 0.0},
    {0x1.63356b88ac0dep+0, -0x1.4f637ebbaap-2, 0x1.fc168cb3124b9p-44, 0.0},
    {0x1.614b36831ae94p+0, -0x1.49da7f3bccp-2, -0x1.07f134daf4b9ap-44, 0.0},
    {0x1.5f66434292dfcp+0, -0x1.44591e053ap-2, 0x1.6de5892923d88p-47, 0.0},
    {0x1.5d867c3ece2a5p+0, -0x1.3edf463c17p-2, 0x1.f08e4297f2c3fp-44, 0.0},
    {0x1.5babcc647fa91p+0, -0x1.396ce359bcp-2, 0x1.5a15c5663663dp-47, 0.0},
    {0x1.59d61f123ccaap+0, -0x1.3401e12aedp-2, 0x1.17f03556e291dp-44, 0.0},
    {0x1.580560158056p+0, -0x1.2e9e2bce12p-2, -0x1.42e0c128d1dc2p-45, 0.0},
    {0x1.56397ba7c52e2p+0, -0x1.2941afb187p-2, 0x1.20fd2b730e28bp-44, 0.0},
    {0x1.54725e6bb82fep+0, -0x1.23ec5991ecp-2, 0x1.6dbf448a2e522p-44, 0.0},
    {0x1.52aff56a8054bp+0, -0x1.1e9e16788ap-2, 0x1.82ba6d3c8b65ep-44, 0.0},
    {0x1.50f22e111c4c5p+0, -0x1.1956d3b9bcp-2, -0x1.7c8873ad1aa14p-45, 0.0},
    {0x1.4f38f62dd4c9bp+0, -0x1.14167ef367p-2, -0x1.e11ef824daaf5p-44, 0.0},
    {0x1.4d843bedc2c4cp+0, -0x1.0edd060b78p-2, -0x1.044b52d8435f5p-47, 0.0},
    {0x1.4bd3edda68fe1p+0, -0x1.09aa572e6cp-2, -0x1.b51f9e1734342p-44, 0.0},
    {0x1.4a27fad76014ap+0, -0x1.047e60cde8p-2, -0x1.dba110d397f3cp-45, 0.0},
    {0x1.488052201488p+0, -0x1.feb2233eap-3, -0x1.f2c18de00938bp-45, 0.0},
    {0x1.46dce34596066p+0, -0x1.f474b134ep-3, 0x1.bb019f1df7b5ep-44, 0.0},
    {0x1.453d9e2c776cap+0, -0x1.ea4449f04ap-3, -0x1.5e90663732a36p-44, 0.0},
    {0x1.43a2730abee4dp+0, -0x1.e020cc6236p-3, 0x1.52df0adb91424p-45, 0.0},
    {0x1.420b5265e5951p+0, -0x1.d60a17f904p-3, 0x1.5d8a86fc20d39p-44, 0.0},
    {0x1.40782d10e6566p+0, -0x1.cc000c9db4p-3, 0x1.d6e985d57aff9p-46, 0.0},
    {0x1.3ee8f42a5af07p+0, -0x1.c2028ab18p-3, 0x1.92a3ee55c7ac6p-45, 0.0},
    {0x1.3d5d991aa75c6p+0, -0x1.b811730b82p-3, -0x1.e9e283b9cd768p-46, 0.0},
    {0x1.3bd60d9232955p+0, -0x1.ae2ca6f672p-3, -0x1.7af2dae54f55p-44, 0.0},
    {0x1.3a524387ac822p+0, -0x1.a454082e6ap-3, -0x1.60587c81f7171p-44, 0.0},
    {0x1.38d22d366088ep+0, -0x1.9a8778debap-3, -0x1.4744a3efec39p-44, 0.0},
    {0x1.3755bd1c945eep+0, -0x1.90c6db9fccp-3, 0x1.929357718d7cap-46, 0.0},
    {0x1.35dce5f9f2af8p+0, -0x1.871213750ep-3, -0x1.3272b42f9af75p-44, 0.0},
    {0x1.34679ace01346p+0, -0x1.7d6903caf6p-3, 0x1.4cd0b17c301d7p-45, 0.0},
    {0x1.32f5ced6a1dfap+0, -0x1.73cb9074fep-3, 0x1.d66b90d0005a6p-44, 0.0},
    {0x1.3187758e9ebb6p+0, -0x1.6a399dabbep-3, 0x1.8f944e66a15a6p-44, 0.0},
    {0x1.301c82ac4026p+0, -0x1.60b3100b0ap-3, 0x1.71756c988f814p-44, 0.0},
    {0x1.2eb4ea1fed14bp+0, -0x1.5737cc9018p-3, -0x1.9b97fa6b887f6p-44, 0.0},
    {0x1.2d50a012d50ap+0, -0x1.4dc7b897bcp-3, -0x1.c71b60ae1ff0fp-47, 0.0},
    {0x1.2bef98e5a3711p+0, -0x1.4462b9dc9cp-3, 0x1.84830a711b062p-44, 0.0},
    {0x1.2a91c92f3c105p+0, -0x1.3b08b6758p-3, 0x1.ab150f29320fbp-44, 0.0},
    {0x1.293725bb804a5p+0, -0x1.31b994d3a4p-3, -0x1.f0b76e3a5081p-44, 0.0},
    {0x1.27dfa38a1ce4dp+0, -0x1.28753bc11ap-3, -0x1.74346359302e6p-44, 0.0},
    {0x1.268b37cd60127p+0, -0x1.1f3b925f26p-3, 0x1.5ddee9b083633p-46, 0.0},
    {0x1.2539d7e9177b2p+0, -0x1.160c8024b2p-3, -0x1.ebfb2a9009e3dp-45, 0.0},
    {0x1.23eb79717605bp+0, -0x1.0ce7ecdcccp-3, -0x1.4588dabff5447p-46, 0.0},
    {0x1.22a0122a0122ap+0, -0x1.03cdc0a51ep-3, -0x1.81a8cf169fc5cp-44, 0.0},
    {0x1.21579804855e6p+0, -0x1.f57bc7d9p-4, -0x1.76a2c9ea8b04ep-46, 0.0},
    {0x1.2012012012012p+0, -0x1.e3707ee304p-4, -0x1.0f664e6766abdp-45, 0.0},
    {0x1.1ecf43c7fb84cp+0, -0x1.d179788218p-4, -0x1.36193b5efbeedp-44, 0.0},
    {0x1.1d8f5672e4abdp+0, -0x1.bf968769fcp-4, -0x1.42f7c8d824283p-45, 0.0},
    {0x1.1c522fc1ce059p+0, -0x1.adc77ee5bp-4, 0x1.5718a09c31904p-44, 0.0},
    {0x1.1b17c67f2bae3p+0, -0x1.9c0c32d4d4p-4, 0x1.ab3589e838668p-44, 0.0},
    {0x1.19e0119e0119ep+0, -0x1.8a6477a91cp-4, -0x1.c28b0af9bd6dfp-44, 0.0},
    {0x1.18ab083902bdbp+0, -0x1.78d02263d8p-4, -0x1.6bb9794b69fb7p-47, 0.0},
    {0x1.1778a191bd684p+0, -0x1.674f089364p-4, -0x1.a78394c9d3302p-44, 0.0},
    {0x1.1648d50fc3201p+0, -0x1.55e10050ep-4, -0x1.c13340c53c72ep-47, 0.0},
    {0x1.151b9a3fdd5c9p+0, -0x1.4485e03dbcp-4, -0x1.fb04ee8d26ab7p-44, 0.0},
    {0x1.13f0e8d344724p+0, -0x1.333d7f8184p-4, 0x1.6c6b6a81b8848p-49, 0.0},
    {0x1.12c8b89edc0acp+0, -0x1.2207b5c784p-4, -0x1.4a16cfc10c7bfp-44, 0.0},
    {0x1.11a3019a74826p+0, -0x1.10e45b3cbp-4, 0x1.7d699284a3465p-44, 0.0},
    {0x1.107fbbe01108p+0, -0x1.ffa6911ab8p-5, -0x1.3088c98381a8fp-45, 0.0},
    {0x1.0f5edfab325a2p+0, -0x1.dda8adc68p-5, 0x1.1a74c64d9e42fp-45, 0.0},
    {0x1.0e40655826011p+0, -0x1.bbcebfc69p-5, 0x1.7b8e68c317c2ap-46, 0.0},
    {0x1.0d24456359e3ap+0, -0x1.9a187b574p-5, 0x1.0bf7e4ec4d90dp-44, 0.0},
    {0x1.0c0a7868b4171p+0, -0x1.788595a358p-5, 0x1.06fed083b3a4cp-46, 0.0},
    {0x1.0af2f722eecb5p+0, -0x1.5715c4c04p-5, 0x1.88f55dfc47628p-44, 0.0},
    {0x1.09ddba6af836p+0, -0x1.35c8bfaa1p-5, -0x1.8347d5ef9eb35p-44, 0.0},
    {0x1.08cabb37565e2p+0, -0x1.149e3e4008p-5, 0x1.2b99a9a4168fdp-44, 0.0},
    {0x1.07b9f29b8eae2p+0, -0x1.e72bf2814p-6, 0x1.8cb3149774d47p-45, 0.0},
    {0x1.06ab59c7912fbp+0, -0x1.a55f548c6p-6, 0x1.dec609f2d03c9p-45, 0.0},
    {0x1.059eea0727586p+0, -0x1.63d617869p-6, -0x1.77b7389596542p-47, 0.0},
    {0x1.04949cc1664c5p+0, -0x1.228fb1feap-6, -0x1.70513284991fep-45, 0.0},
    {0x1.038c6b78247fcp+0, -0x1.c317384c8p-7, 0x1.41e53fcefb9fep-44, 0.0},
    {0x1.02864fc7729e9p+0, -0x1.41929f968p-7, -0x1.9862755d01368p-46, 0.0},
    {0x1.0182436517a37p+0, -0x1.812121458p-8, -0x1.ac06382973f27p-46, 0.0},
    {0x1p+0, 0x0p+0, 0x0p+0, 0.0},
    {0x1p+0, 0x0p+0, 0x0p+0, 0.0},
    {0x1.fa11caa01fa12p-1, 0x1.7dc475f82p-7, -0x1.eb2d45b5da1f5p-44, 0.0},
    {0x1.f6310aca0dbb5p-1, 0x1.3cea44347p-6, -0x1.69f0c32d6a40bp-44, 0.0},
    {0x1.f25f644230ab5p-1, 0x1.b9fc027bp-6, -0x1.b99990ae6922ap-44, 0.0},
    {0x1.ee9c7f8458e02p-1, 0x1.1b0d98924p-5, -0x1.340ae9ae889bbp-44, 0.0},
    {0x1.eae807aba01ebp-1, 0x1.58a5bafc9p-5, -0x1.b2d039570ad39p-45, 0.0},
    {0x1.e741aa59750e4p-1, 0x1.95c830ec9p-5, -0x1.c0dc297c5feb8p-45, 0.0},
    {0x1.e3a9179dc1a73p-1, 0x1.d276b8adbp-5, 0x1.6ac83c78a64bp-46, 0.0},
    {0x1.e01e01e01e01ep-1, 0x1.075983599p-4, -0x1.b8ebfe4b59987p-44, 0.0},
    {0x1.dca01dca01dcap-1, 0x1.253f62f0ap-4, 0x1.41708fb69a701p-44, 0.0},
    {0x1.d92f2231e7f8ap-1, 0x1.42edcbea64p-4, 0x1.bb6aeea7c9acdp-46, 0.0},
    {0x1.d5cac807572b2p-1, 0x1.60658a9374p-4, 0x1.0c3c1dee9c4f8p-44, 0.0},
    {0x1.d272ca3fc5b1ap-1, 0x1.7da766d7bp-4, 0x1.2d0344480c89bp-44, 0.0},
    {0x1.cf26e5c44bfc6p-1, 0x1.9ab4246204p-4, -0x1.8a46826787061p-45, 0.0},
    {0x1.cbe6d9601cbe7p-1, 0x1.b78c82bb1p-4, -0x1.2604fbc3987e7p-44, 0.0},
    {0x1.c8b265afb8a42p-1, 0x1.d4313d66ccp-4, -0x1.9452379135713p-45, 0.0},
    {0x1.c5894d10d4986p-1, 0x1.f0a30c0118p-4, -0x1.d5bce83368e91p-44, 0.0},
    {0x1.c26b5392ea01cp-1, 0x1.0671512ca6p-3, -0x1.a44979cdc0a3dp-45, 0.0},
    {0x1.bf583ee868d8bp-1, 0x1.1478584674p-3, 0x1.560651027c75p-46, 0.0},
    {0x1.bc4fd65883e7bp-1, 0x1.2266f190a6p-3, -0x1.4cddab840e7f6p-45, 0.0},
    {0x1.b951e2b18ff23p-1, 0x1.303d718e48p-3, -0x1.5b6b5ce3ecb05p-50, 0.0},
    {0x1.b65e2e3beee05p-1, 0x1.3dfc2b0eccp-3, 0x1.8a9ba62b8c13fp-45, 0.0},
    {0x1.b37484ad806cep-1, 0x1.4ba36f39a6p-3, -0x1.436fbb3f219e5p-44, 0.0},
    {0x1.b094b31d922a4p-1, 0x1.59338d9982p-3, 0x1.0ac68b7555d4ap-48, 0.0},
    {0x1.adbe87f94905ep-1, 0x1.66acd4272ap-3, 0x1.aa1cdbfc6c785p-44, 0.0},
    {0x1.aaf1d2f87ebfdp-1, 0x1.740f8f5404p-3, -0x1.0b9a499018aa1p-44, 0.0},
    {0x1.a82e65130e159p-1, 0x1.815c0a1436p-3, -0x1.02dbaf9201ce8p-44, 0.0},
    {0x1.a574107688a4ap-1, 0x1.8e928de886p-3, 0x1.a8224b13d72d5p-44, 0.0},
    {0x1.a2c2a87c51cap-1, 0x1.9bb362e7ep-3, -0x1.1eca8a1ce0ffcp-45, 0.0},
    {0x1.a01a01a01a01ap-1, 0x1.a8becfc882p-3, 0x1.e3195cf21b9cfp-44, 0.0},
    {0x1.9d79f176b682dp-1, 0x1.b5b519e8fcp-3, -0x1.4b4eaec011f31p-44, 0.0},
    {0x1.9ae24ea5510dap-1, 0x1.c2968558c2p-3, -0x1.cf7d3dee38a4p-45, 0.0},
    {0x1.9852f0d8ec0ffp-1, 0x1.cf6354e09cp-3, 0x1.775339a07d55bp-45, 0.0},
    {0x1.95cbb0be377aep-1, 0x1.dc1bca0abep-3, 0x1.8f671a628ccc6p-44, 0.0},
    {0x1.934c67f9b2ce6p-1, 0x1.e8c0252aa6p-3, -0x1.6803b80e8e6ffp-45, 0.0},
    {0x1.90d4f120190d5p-1, 0x1.f550a564b8p-3, -0x1.32513a09202fep-45, 0.0},
    {0x1.8e6527af1373fp-1, 0x1.00e6c45ad5p-2, 0x1.cd88d52e01203p-50, 0.0},
    {0x1.8bfce8062ff3ap-1, 0x1.071b85fcd6p-2, -0x1.bcb7ba3e01a11p-44, 0.0},
    {0x1.899c0f601899cp-1, 0x1.0d46b579abp-2, 0x1.d2d21f640e1e6p-44, 0.0},
    {0x1.87427bcc092b9p-1, 0x1.136870293bp-2, -0x1.d3f3c99d67123p-44, 0.0},
    {0x1.84f00c2780614p-1, 0x1.1980d2dd42p-2, 0x1.b75fa7a361c9ap-45, 0.0},
    {0x1.82a4a0182a4ap-1, 0x1.1f8ff9e48ap-2, 0x1.7966c040cbe77p-45, 0.0},
    {0x1.8060180601806p-1, 0x1.2596010df7p-2, 0x1.8e7cc224ea3e3p-44, 0.0},
    {0x1.7e225515a4f1dp-1, 0x1.2b9303ab8ap-2, -0x1.6d8c2d6bfb0a5p-45, 0.0},
    {0x1.7beb3922e017cp-1, 0x1.31871c9544p-2, 0x1.84c2b94cecfd9p-46, 0.0},
    {0x1.79baa6bb6398bp-1, 0x1.3772662bfep-2, -0x1.e8f7eac53b023p-44, 0.0},
    {0x1.77908119ac60dp-1, 0x1.3d54fa5c1fp-2, 0x1.c4054d9a395e3p-44, 0.0},
    {0x1.756cac201756dp-1, 0x1.432ef2a04fp-2, -0x1.fb4c1931715adp-44, 0.0},
};
constexpr double kLn2High = 0x1.62e42fefa38p-1;
constexpr double kLn2Low  = 0x1.ef35793c7673p-45;

// log1p(r) - r = r^2 (c2 + r (c3 + ... + r c9)) with the series' coefficients; the terms beyond
// r^9 are below 2^-70 for |r| < 2^-7.
constexpr double kLog1pSeries[8] = {-1.0 / 2, 1.0 / 3, -1.0 / 4, 1.0 / 5,
                                    -1.0 / 6, 1.0 / 7, -1.0 / 8, 1.0 / 9};

// Evaluated in pairs (Estrin's scheme) rather than one term after another, so that the chain
// of dependent operations is short.
__attribute__((target("avx2,fma"))) inline __m256d SeriesCoefficient(int n) {
    return _mm256_set1_pd(kLog1pSeries[n - 2]);
}

__attribute__((target("avx2,fma"))) inline __m256d SeriesTail(__m256d r) {
    const __m256d r2  = _mm256_mul_pd(r, r);
    const __m256d r4  = _mm256_mul_pd(r2, r2);
    const __m256d p23 = _mm256_fmadd_pd(SeriesCoefficient(3), r, SeriesCoefficient(2));
    const __m256d p45 = _mm256_fmadd_pd(SeriesCoefficient(5), r, SeriesCoefficient(4));
    const __m256d p67 = _mm256_fmadd_pd(SeriesCoefficient(7), r, SeriesCoefficient(6));
    const __m256d p89 = _mm256_fmadd_pd(SeriesCoefficient(9), r, SeriesCoefficient(8));
    const __m256d p25 = _mm256_fmadd_pd(p45, r2, p23);
    const __m256d p69 = _mm256_fmadd_pd(p89, r2, p67);
    return _mm256_mul_pd(r2, _mm256_fmadd_pd(p69, r4, p25));
}

// For positive normal x and +infinity.
__attribute__((target("avx2,fma"))) inline __m256d Log4(__m256d x) {
    const __m256i bits  = _mm256_castpd_si256(x);
    const __m256i tmp   = _mm256_sub_epi64(bits, _mm256_set1_epi64x(0x3fe6000000000000));
    const __m256i index = _mm256_and_si256(_mm256_srli_epi64(tmp, 45), _mm256_set1_epi64x(127));
    // k: the top 12 bits of tmp, signed; the arithmetic shift works on the upper halves.
    const __m256i kHalves = _mm256_srai_epi32(tmp, 20);
    const __m128i k32     = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(kHalves, _mm256_setr_epi32(1, 3, 5, 7, 0, 0, 0, 0)));
    const __m256d k = _mm256_cvtepi32_pd(k32);
    const __m256d z = _mm256_castsi256_pd(_mm256_sub_epi64(
        bits,
        _mm256_and_si256(tmp, _mm256_set1_epi64x(static_cast<long long>(0xfff0000000000000)))));
    // Four rows, transposed into a vector per column (gathers are slow on some processors).
    alignas(32) long long lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), index);
    const __m256d row0          = _mm256_load_pd(&kLogTable[lane[0]].inverseCentre);
    const __m256d row1          = _mm256_load_pd(&kLogTable[lane[1]].inverseCentre);
    const __m256d row2          = _mm256_load_pd(&kLogTable[lane[2]].inverseCentre);
    const __m256d row3          = _mm256_load_pd(&kLogTable[lane[3]].inverseCentre);
    const __m256d low01         = _mm256_unpacklo_pd(row0, row1);
    const __m256d high01        = _mm256_unpackhi_pd(row0, row1);
    const __m256d low23         = _mm256_unpacklo_pd(row2, row3);
    const __m256d high23        = _mm256_unpackhi_pd(row2, row3);
    const __m256d inverseCentre = _mm256_permute2f128_pd(low01, low23, 0x20);
    const __m256d centreHigh    = _mm256_permute2f128_pd(high01, high23, 0x20);
    const __m256d centreLow     = _mm256_permute2f128_pd(low01, low23, 0x31);

    const __m256d product = _mm256_mul_pd(z, inverseCentre);
    const __m256d error   = _mm256_fmsub_pd(z, inverseCentre, product);  // exact
    const __m256d r       = _mm256_sub_pd(product, _mm256_set1_pd(1.0)); // exact
    const __m256d high    = _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(kLn2High)), centreHigh);
    const __m256d sum     = _mm256_add_pd(high, r);
    const __m256d back    = _mm256_sub_pd(sum, high);
    const __m256d sumError =
        _mm256_add_pd(_mm256_sub_pd(high, _mm256_sub_pd(sum, back)), _mm256_sub_pd(r, back));
    // log1p(r + error) = log1p(r) + error (1 - r) + O(error r^2).
    __m256d low = _mm256_fmadd_pd(k, _mm256_set1_pd(kLn2Low), centreLow);
    low         = _mm256_add_pd(low, sumError);
    low         = _mm256_add_pd(low, _mm256_fnmadd_pd(error, r, error));
    low         = _mm256_add_pd(low, SeriesTail(r));
    return _mm256_add_pd(sum, low);
}

// Each lane through glibc's function: for the rare groups with a lane outside a vector
// function's range.
template <double (*kFunction)(double)>
__attribute__((target("avx2,fma"))) inline __m256d InScalars(__m256d v) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    for (double& value : lane) {
        value = kFunction(value);
    }
    return _mm256_load_pd(lane);
}

inline double GlibcLog(double x) {
    return std::log(x);
}
inline double GlibcExp(double y) {
    return std::exp(y);
}

// Lanes that Log4 does not take (zero, subnormal, negative, not a number) go to glibc's log;
// the gain law gives it none: its envelopes are floored at 1e-6 and T is at most 1.
__attribute__((target("avx2,fma"))) inline __m256d NaturalLog4(__m256d x) {
    const __m256d ordinary = _mm256_cmp_pd(x, _mm256_set1_pd(2.2250738585072014e-308), _CMP_GE_OQ);
    const __m256d infinite = _mm256_cmp_pd(x, _mm256_set1_pd(HUGE_VAL), _CMP_EQ_OQ);
    if (_mm256_movemask_pd(ordinary) != 0xf) {
        return InScalars<GlibcLog>(x);
    }
    return _mm256_blendv_pd(Log4(x), x, infinite);
}

// The exponential in four lanes, within about 0.51 ulp, for |y| < 700 (other lanes go to
// glibc's exp): y = k ln2/128 + r with an integer k and |r| <= ln2/256, so that
// e^y = 2^(k div 128) 2^((k mod 128)/128) e^r. The table holds 2^(j/128) as a double and the
// rest, computed in quadruple precision; e^r - 1 is a degree-5 series (the next term is below
// 2^-61), added to the table value with one fused multiply-add before the last, only
// noticeable rounding. Scaling by 2^(k div 128) is exact.
struct ExpRow {
    double high, low;
};
alignas(64) constexpr ExpRow kExpTable[128] = {
    {0x1p+0, 0x0p+0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b52p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad99p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc32p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cdp-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b46p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};
constexpr double kLn2Over128High = 0x1.62e42fefap-8;
constexpr double kLn2Over128Low  = 0x1.cf79abc9e3b3ap-47;
constexpr double k128OverLn2     = 0x1.71547652b82fep+7;

constexpr double kExpSeries[4] = {1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120};

__attribute__((target("avx2,fma"))) inline __m256d Exp4(__m256d y) {
    // k = y 128/ln2 rounded to an integer, read from the low bits of a shifted sum.
    const __m256d shifter = _mm256_set1_pd(0x1.8p52);
    const __m256d shifted = _mm256_fmadd_pd(y, _mm256_set1_pd(k128OverLn2), shifter);
    const __m256d k       = _mm256_sub_pd(shifted, shifter);
    const __m256i kBits   = _mm256_sub_epi64(_mm256_castpd_si256(shifted),
                                             _mm256_castpd_si256(shifter)); // k as an integer
    const __m256i j       = _mm256_and_si256(kBits, _mm256_set1_epi64x(127));
    // 2^(k div 128) from its exponent bits; (k - j) << 45 is (k div 128) << 52.
    const __m256d scale =
        _mm256_castsi256_pd(_mm256_add_epi64(_mm256_slli_epi64(_mm256_sub_epi64(kBits, j), 45),
                                             _mm256_castpd_si256(_mm256_set1_pd(1.0))));
    __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(kLn2Over128High), y);
    r         = _mm256_fnmadd_pd(k, _mm256_set1_pd(kLn2Over128Low), r);

    alignas(32) long long lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), j);
    const __m256d rows02 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kExpTable[lane[0]].high)),
                             _mm_load_pd(&kExpTable[lane[2]].high), 1);
    const __m256d rows13 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kExpTable[lane[1]].high)),
                             _mm_load_pd(&kExpTable[lane[3]].high), 1);
    const __m256d high = _mm256_unpacklo_pd(rows02, rows13);
    const __m256d low  = _mm256_unpackhi_pd(rows02, rows13);

    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p01 =
        _mm256_fmadd_pd(_mm256_set1_pd(kExpSeries[1]), r, _mm256_set1_pd(kExpSeries[0]));
    const __m256d p23 =
        _mm256_fmadd_pd(_mm256_set1_pd(kExpSeries[3]), r, _mm256_set1_pd(kExpSeries[2]));
    const __m256d series = _mm256_fmadd_pd(_mm256_fmadd_pd(p23, r2, p01), r2, r); // e^r - 1
    const __m256d sum    = _mm256_add_pd(high, _mm256_fmadd_pd(high, series, low));
    return _mm256_mul_pd(sum, scale);
}

__attribute__((target("avx2,fma"))) inline __m256d NaturalExp4(__m256d y) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), y);
    const __m256d ordinary  = _mm256_cmp_pd(magnitude, _mm256_set1_pd(700.0), _CMP_LT_OQ);
    if (_mm256_movemask_pd(ordinary) != 0xf) {
        return InScalars<GlibcExp>(y); // beyond +-700 nepers, or not a number
    }
    return Exp4(y);
}

// The law's working values broadcast to every lane; hardKnee is all ones when kneeWidth is 0.
struct LanesLaw4 {
    __m256d inverseThreshold, threshold, makeup, slope, kneeWidth, kneeA, kneeB, kneeC, hardKnee;
};

// In two steps over the whole batch, all logarithms first: a step's calls are independent of
// each other, so the processor overlaps them. `x` receives the nepers above the threshold.
__attribute__((target("avx2,fma"))) inline void Nepers4(const double* in, double* x,
                                                        const LanesLaw4& law) {
    const __m256d envelope = _mm256_loadu_pd(in);
    _mm256_storeu_pd(x, NaturalLog4(_mm256_mul_pd(envelope, law.inverseThreshold)));
}

// `inOut` holds the nepers on entry and the gains on return.
__attribute__((target("avx2,fma"))) inline void Gains4(const double* in, double* inOut,
                                                       const LanesLaw4& law) {
    const __m256d envelope = _mm256_loadu_pd(in);
    const __m256d x        = _mm256_loadu_pd(inOut);
    const __m256d onSlope = _mm256_or_pd(law.hardKnee, _mm256_cmp_pd(x, law.kneeWidth, _CMP_GE_OQ));
    const __m256d slopeY  = _mm256_mul_pd(x, law.slope);
    const __m256d kneeY   = _mm256_add_pd(
          _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(x, law.kneeA), law.kneeB), x), law.kneeC);
    const __m256d y     = _mm256_blendv_pd(kneeY, slopeY, onSlope);
    const __m256d level = _mm256_mul_pd(law.threshold, NaturalExp4(y));
    _mm256_storeu_pd(inOut, _mm256_mul_pd(level, _mm256_div_pd(law.makeup, envelope)));
}

// The law's order of operations and its rounding points are kept (no contraction into fused
// multiply-adds); only the logarithm and the exponential are the vector functions above.
__attribute__((target("avx2,fma"))) void GainsAvx2(const double* envelopes, double* gains,
                                                   int count, const GainLaw& law) {
    const LanesLaw4 lanes = {_mm256_set1_pd(law.inverseThreshold),
                             _mm256_set1_pd(law.thresholdLevel),
                             _mm256_set1_pd(static_cast<double>(law.makeupGain)),
                             _mm256_set1_pd(law.slope),
                             _mm256_set1_pd(law.kneeWidth),
                             _mm256_set1_pd(law.kneeA),
                             _mm256_set1_pd(law.kneeB),
                             _mm256_set1_pd(law.kneeC),
                             law.kneeWidth == 0.0 ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1))
                                                  : _mm256_setzero_pd()};
    const int       whole = count - count % 4;
    for (int i = 0; i < whole; i += 4) {
        Nepers4(envelopes + i, gains + i, lanes);
    }
    for (int i = 0; i < whole; i += 4) {
        Gains4(envelopes + i, gains + i, lanes);
    }
    if (whole < count) {
        Tail<4> tail(envelopes + whole, count - whole);
        Nepers4(tail.in, tail.out, lanes);
        Gains4(tail.in, tail.out, lanes);
        tail.Store(gains + whole, count - whole);
    }
}

} // namespace

// The loader picks one of each pair by the processor (function multiversioning); both are
// called below, so that the compiler makes their dispatchers (it makes one only for a call).
__attribute__((target("avx2,fma"))) void GainsInLanes(const double* envelopes, double* gains,
                                                      int count, const GainLaw& law) {
    GainsAvx2(envelopes, gains, count, law);
}

__attribute__((target("default"))) void GainsInLanes(const double* envelopes, double* gains,
                                                     int count, const GainLaw& law) {
    ScalarGains(envelopes, gains, count, law);
}

__attribute__((target("avx2,fma"))) void LogarithmsInLanes(const double* x, double* out,
                                                           int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(out + i, NaturalLog4(_mm256_loadu_pd(x + i)));
    }
    for (; i < count; ++i) {
        out[i] = _mm256_cvtsd_f64(NaturalLog4(_mm256_set1_pd(x[i])));
    }
}

__attribute__((target("default"))) void LogarithmsInLanes(const double* x, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = std::log(x[i]);
    }
}

void NaturalLogarithms(const double* x, double* out, int count) {
    LogarithmsInLanes(x, out, count);
}

__attribute__((target("avx2,fma"))) void ExponentialsInLanes(const double* y, double* out,
                                                             int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(out + i, NaturalExp4(_mm256_loadu_pd(y + i)));
    }
    for (; i < count; ++i) {
        out[i] = _mm256_cvtsd_f64(NaturalExp4(_mm256_set1_pd(y[i])));
    }
}

__attribute__((target("default"))) void ExponentialsInLanes(const double* y, double* out,
                                                            int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = std::exp(y[i]);
    }
}

void NaturalExponentials(const double* y, double* out, int count) {
    ExponentialsInLanes(y, out, count);
}

__attribute__((target("avx2,fma"))) const char* KernelInLanesName() {
    return "avx2 vector log and exp (0.52 ulp)";
}

__attribute__((target("default"))) const char* KernelInLanesName() {
    return "glibc scalar log/exp (no AVX2)";
}

const char* GainKernelName() {
    return KernelInLanesName();
}

void GainsAboveKneeFloor(const double* envelopes, double* gains, int count, const GainLaw& law) {
    GainsInLanes(envelopes, gains, count, law);
}

void BaselineGainsAboveKneeFloor(const double* envelopes, double* gains, int count,
                                 const GainLaw& law) {
    ScalarGains(envelopes, gains, count, law);
}

#else

void GainsAboveKneeFloor(const double* envelopes, double* gains, int count, const GainLaw& law) {
    ScalarGains(envelopes, gains, count, law);
}

void BaselineGainsAboveKneeFloor(const double* envelopes, double* gains, int count,
                                 const GainLaw& law) {
    ScalarGains(envelopes, gains, count, law);
}

const char* GainKernelName() {
    return "glibc scalar log/exp";
}

void NaturalLogarithms(const double* x, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = std::log(x[i]);
    }
}

void NaturalExponentials(const double* y, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = std::exp(y[i]);
    }
}

#endif

} // namespace trevo::dsp
