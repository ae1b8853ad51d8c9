/*
 * Joins the host-facing machine to the free functions in `params` and `dsp`, which know nothing of
 * the machine's layout. The working values live in flat fields; each update or block gathers them
 * into a settings view and a state view, hands these on, and stores back what may have changed.
 * The constructor seeds the fields from the default parameters, so blocks can be processed before
 * the first update. After that the host's values arrive in `parameters` and take effect when
 * UpdateParameters runs.
 */
#include "plugin/compressor_machine.h"

#include "params/update_parameters.h"
#include "params/value_texts.h"
#include "plugin/machine_description.h"

namespace trevo::plugin {

// The table is acquired by CreateMachine before construction, so that a failed allocation
// never leaves a machine without a complete table.
CompressorMachine::CompressorMachine(const dsp::CoefficientTable* table) : coefficientTable(table) {
    leftZ1         = 0.0f;
    leftZ2         = 0.0f;
    rightZ1        = 0.0f;
    rightZ2        = 0.0f;
    // Slice and type must be set here as a pair: ApplyFilterType returns early for a type equal to
    // the current one, so a first update that names this type would not select a slice.
    activeSlice    = &coefficientTable->entries[0];
    filterType     = dsp::LowPass;
    // Points into this very object, so a bytewise copy of the machine would still refer to the
    // original's block.
    parameterBlock = &parameters;

    // Before the host's first update the working values are those of the default parameters
    // (the filter selection aside), so that even a host that skips it gets a sane machine.
    designA1 = designA2 = designB0 = designB1 = designB2 = 0.0f;
    ParameterBlock defaults                              = DefaultParameterBlock();
    // With the no-value marker ApplyFilterType returns at once and keeps the slice and type chosen
    // above.
    defaults.filterType                                  = kNoByteValue;
    // Starts from zeros because UpdateParameters leaves a field untouched when its raw value is
    // not given.
    dsp::CompressorSettings settings{};
    settings.filter.activeSlice = activeSlice;
    settings.filter.filterType  = filterType;
    // Only fills the argument: without a new filter type nothing is cleared, and the result is
    // dropped.
    dsp::FilterState unchanged  = {0.0f, 0.0f, 0.0f, 0.0f};
    params::UpdateParameters(defaults, *coefficientTable, settings, unchanged);
    StoreSettings(settings);
    envelope   = 1.0;
    // The defaults went in through the local block; the host's own values are read from this one.
    parameters = EmptyParameterBlock();
}

// The current settings are loaded first because a parameter without a value keeps its working
// value. The state makes the round trip too, since a new filter type clears the four filter
// memories; the envelope comes back unchanged.
void CompressorMachine::UpdateParameters() {
    dsp::CompressorSettings settings = Settings();
    dsp::CompressorState    state    = State();
    params::UpdateParameters(parameters, *coefficientTable, settings, state.filter);
    StoreSettings(settings);
    StoreState(state);
}

// Uses no field of the machine. A formatted number lies in the text area shared by all machines,
// so a later answer, even from another machine, overwrites it.
const char* CompressorMachine::FormatValue(std::int32_t parameterIndex, std::int32_t value) {
    return params::FormatValue(parameterIndex, value);
}

// The link is a member, so the pointer lives as long as the machine. Initialise sets the adapter
// through it and then hands it to the host.
AdapterLink* CompressorMachine::GetAdapterLink() {
    return &adapterLink;
}

void CompressorMachine::Operation20(void*) {}

// Settings go in as a temporary copy and only the state is written back, whatever the result.
// `scratch` belongs to the machine, so two blocks must not run on one machine at the same time.
bool CompressorMachine::ProcessMono(float* samples, std::int32_t frameCount,
                                    std::int32_t workMode) {
    dsp::CompressorState state = State();
    const bool result = dsp::ProcessMono(Settings(), state, scratch, samples, frameCount, workMode);
    StoreState(state);
    return result;
}

// Shares the envelope, filter memories and `scratch` with ProcessMono, so a switch between the two
// carries on from the state the other left.
bool CompressorMachine::ProcessStereo(float* samples, std::int32_t frameCount,
                                      std::int32_t workMode) {
    dsp::CompressorState state = State();
    const bool           result =
        dsp::ProcessStereo(Settings(), state, scratch, samples, frameCount, workMode);
    StoreState(state);
    return result;
}

// Resets the envelope alone, to the constructor's value; the filter memories keep their contents.
void CompressorMachine::AdapterStart(void*) {
    envelope = 1.0;
}

void CompressorMachine::Operation24(void*) {}

// `settings` starts uninitialised, so each field needs its line here and its counterpart in
// StoreSettings; one left out would be lost on the next update.
dsp::CompressorSettings CompressorMachine::Settings() const {
    dsp::CompressorSettings settings;
    settings.bypassMode                   = bypassMode;
    settings.filter.activeSlice           = activeSlice;
    settings.filter.filterType            = filterType;
    settings.filter.cutoff                = cutoff;
    settings.filter.resonance             = resonance;
    settings.ballistics.attackCoefficient = attackCoefficient;
    settings.ballistics.decayCoefficient  = decayCoefficient;
    settings.law.slope                    = slope;
    settings.law.thresholdLevel           = thresholdLevel;
    settings.law.inverseThreshold         = inverseThreshold;
    settings.law.kneeWidth                = kneeWidth;
    settings.law.kneeFloor                = kneeFloor;
    settings.law.kneeA                    = kneeA;
    settings.law.kneeB                    = kneeB;
    settings.law.kneeC                    = kneeC;
    settings.law.makeupGain               = makeupGain;
    return settings;
}

void CompressorMachine::StoreSettings(const dsp::CompressorSettings& settings) {
    bypassMode        = settings.bypassMode;
    activeSlice       = settings.filter.activeSlice;
    filterType        = settings.filter.filterType;
    cutoff            = settings.filter.cutoff;
    resonance         = settings.filter.resonance;
    attackCoefficient = settings.ballistics.attackCoefficient;
    decayCoefficient  = settings.ballistics.decayCoefficient;
    slope             = settings.law.slope;
    thresholdLevel    = settings.law.thresholdLevel;
    inverseThreshold  = settings.law.inverseThreshold;
    kneeWidth         = settings.law.kneeWidth;
    kneeFloor         = settings.law.kneeFloor;
    kneeA             = settings.law.kneeA;
    kneeB             = settings.law.kneeB;
    kneeC             = settings.law.kneeC;
    makeupGain        = settings.law.makeupGain;
}

dsp::CompressorState CompressorMachine::State() const {
    dsp::CompressorState state;
    state.filter.leftZ1  = leftZ1;
    state.filter.leftZ2  = leftZ2;
    state.filter.rightZ1 = rightZ1;
    state.filter.rightZ2 = rightZ2;
    state.envelope       = envelope;
    return state;
}

// Mirrors State(): a value missing from either one would not carry over from block to block.
void CompressorMachine::StoreState(const dsp::CompressorState& state) {
    leftZ1   = state.filter.leftZ1;
    leftZ2   = state.filter.leftZ2;
    rightZ1  = state.filter.rightZ1;
    rightZ2  = state.filter.rightZ2;
    envelope = state.envelope;
}

} // namespace trevo::plugin
