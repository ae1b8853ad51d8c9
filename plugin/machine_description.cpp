/*
 * Builds the constant tables a host reads to learn the machine's parameters, and two parameter
 * blocks that match them. The descriptors are gathered by address into one list, which the machine
 * description points to. DefaultParameterBlock reads the same descriptors, so a default is changed
 * in one place, while EmptyParameterBlock uses the marker constants of the interface header.
 */
#include "plugin/machine_description.h"

namespace trevo::plugin {
namespace {

constexpr std::int32_t kHostFlags = 2;

// Byte ranges must stop below 255, because that value marks a field as not given; the largest byte
// maximum here is 240, for Ratio.
constexpr ParameterDescriptor kFilterType   = {ByteValue, "F Type", "Filter Type", 0,
                                               4,         255,      kHostFlags,    1};
constexpr ParameterDescriptor kFilterCutoff = {ByteValue, "F Cut", "Filter Cutoff", 0,
                                               127,       255,     kHostFlags,      0};
constexpr ParameterDescriptor kFilterQ      = {ByteValue, "F Q", "Filter Q", 0,
                                               127,       255,   kHostFlags, 49};
constexpr ParameterDescriptor kThreshold    = {ByteValue, "Treshold", "Treshold", 0,
                                               128,       255,        kHostFlags, 128};
constexpr ParameterDescriptor kRatio  = {ByteValue, "Ratio", "Ratio", 0, 240, 255, kHostFlags, 15};
constexpr ParameterDescriptor kKnee   = {ByteValue, "Knee", "Knee", 0, 200, 255, kHostFlags, 60};
// Word parameters use 0 as their marker, so the range has to start at 1. In tenths of a
// millisecond, 5000 is 500 ms and the default 400 is 40 ms.
constexpr ParameterDescriptor kAttack = {WordValue, "Attack", "Attack",   1,
                                         5000,      0,        kHostFlags, 400};
constexpr ParameterDescriptor kDecay = {WordValue, "Decay", "Decay", 1, 15000, 0, kHostFlags, 2000};
constexpr ParameterDescriptor kGain  = {ByteValue, "Gain", "Gain", 0, 127, 255, kHostFlags, 0};
constexpr ParameterDescriptor kBypass = {ByteValue, "Bypass", "Bypass", 0, 2, 255, kHostFlags, 1};

// The position in this list is the parameter's index and must follow the field order of
// ParameterBlock.
constexpr const ParameterDescriptor* kParameterList[] = {
    &kFilterType, &kFilterCutoff, &kFilterQ, &kThreshold, &kRatio,
    &kKnee,       &kAttack,       &kDecay,   &kGain,      &kBypass,
};

constexpr std::int32_t kParameterCount = sizeof(kParameterList) / sizeof(kParameterList[0]);
static_assert(kParameterCount == 10);

} // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// constexpr would otherwise be private to its source file.
constexpr MachineDescription kMachineDescription = {
    2,
    15,
    16,
    0,
    0, // host values
    kParameterCount,
    0,
    kParameterList, // parameters
    0,
    0, // host values
    "nv trevo",
    "trevo",
    "trevo developers",
    0,
    0, // host values
};

// Descriptors hold 32-bit defaults, so a new default must fit its field or the cast drops the high
// bits.
ParameterBlock DefaultParameterBlock() {
    ParameterBlock block;
    block.filterType   = static_cast<std::uint8_t>(kFilterType.defaultValue);
    block.filterCutoff = static_cast<std::uint8_t>(kFilterCutoff.defaultValue);
    block.filterQ      = static_cast<std::uint8_t>(kFilterQ.defaultValue);
    block.threshold    = static_cast<std::uint8_t>(kThreshold.defaultValue);
    block.ratio        = static_cast<std::uint8_t>(kRatio.defaultValue);
    block.knee         = static_cast<std::uint8_t>(kKnee.defaultValue);
    block.attack       = static_cast<std::uint16_t>(kAttack.defaultValue);
    block.decay        = static_cast<std::uint16_t>(kDecay.defaultValue);
    block.gain         = static_cast<std::uint8_t>(kGain.defaultValue);
    block.bypass       = static_cast<std::uint8_t>(kBypass.defaultValue);
    return block;
}

ParameterBlock EmptyParameterBlock() {
    ParameterBlock block;
    block.filterType   = kNoByteValue;
    block.filterCutoff = kNoByteValue;
    block.filterQ      = kNoByteValue;
    block.threshold    = kNoByteValue;
    block.ratio        = kNoByteValue;
    block.knee         = kNoByteValue;
    block.attack       = kNoWordValue;
    block.decay        = kNoWordValue;
    block.gain         = kNoByteValue;
    block.bypass       = kNoByteValue;
    return block;
}

} // namespace trevo::plugin
