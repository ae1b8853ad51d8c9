/*
 * Turns a finished run into one JSON text: the request tells what was asked for, the result what
 * came of it, and the origin which tool and machine library did it. JsonSummary builds the top
 * level and leaves the files to Format, the parameters to Parameters and the levels to Number.
 * Parameters replays the settings on a machine session of its own, so its values are read back
 * from the machine and not copied from the request. Keys come out in the order they are added,
 * because the JSON type is the ordered one. A value that doesn't apply is written as null, so its
 * key stays in place for readers.
 */
#include "cli/json_summary.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "audio/audio_file.h"
#include "host/control_conversion.h"
#include "host/machine_parameters.h"
#include "host/machine_session.h"
#include "host/parameter_sentences.h"
#include "host/parameter_units.h"

namespace trevo::cli {

namespace {

using Json = nlohmann::ordered_json;

// A number, or null where JSON has none (-inf dBFS of silence, NaN).
Json Number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// Serves the input and the output alike, so both objects carry the same keys. Container and sample
// format are two names taken from the one layout.format.
Json Format(const std::string& path, const audio::AudioLayout& layout) {
    // Each inner pair starts with a string, and that is what makes nlohmann build an object; a
    // single element of another shape would turn the whole list into an array.
    return Json{{"path", path},
                {"container", audio::ContainerName(layout.format)},
                {"sample_format", audio::SampleFormatName(layout.format)},
                {"channels", layout.channels},
                {"rate_hz", layout.sampleRate},
                {"frames", layout.frames}};
}

// The physical value of a known parameter and its unit; none for labels (type, bypass).
Json PhysicalValue(host::Parameter parameter, const host::RawValues& values) {
    // The whole set of values is passed in, not just this one, because the filter's Q can't be
    // converted without the filter type and the cutoff.
    const std::int32_t raw = values[parameter];
    switch (parameter) {
    case host::Parameter::FilterCutoff:
        return Json{{"value", host::CutoffHz(raw)}, {"unit", "Hz"}};
    case host::Parameter::FilterQ:
        // The Q a plain "F Q" gives and the LV2 plug-in's "q" shows, for every filter type.
        return Json{{"value", host::FilterQOf(values[host::Parameter::FilterType],
                                              values[host::Parameter::FilterCutoff], raw)},
                    {"unit", "Q"}};
    case host::Parameter::Threshold:
        return Json{{"value", host::ThresholdDbfs(raw)}, {"unit", "dBFS"}};
    case host::Parameter::Ratio:
        return Json{{"value", host::RatioToOne(raw)}, {"unit", ":1"}};
    case host::Parameter::Knee:
        return Json{{"value", host::KneeWidthDb(raw)}, {"unit", "dB wide"}};
    case host::Parameter::Attack:
    case host::Parameter::Decay:
        return Json{{"value", host::Time95Ms(raw)}, {"unit", "ms to 95 %"}};
    case host::Parameter::Gain:
        return Json{{"value", host::MakeupGainDb(raw)}, {"unit", "dB"}};
    // Named one by one instead of under a default, so a compiler that warns about unhandled
    // enumerators can point to a parameter added later. Both leave the switch and end as null.
    case host::Parameter::FilterType:
    case host::Parameter::Bypass:
        break;
    }
    return Json(nullptr);
}

// Lists the parameters in the machine's order, the ones without a setting included. The settings
// are applied in the order given, and all of them before anything is read.
Json Parameters(const host::MachineLibrary&                library,
                const std::vector<host::ParameterSetting>& settings) {
    host::MachineSession session(library);
    for (const host::ParameterSetting& setting : settings) {
        session.Set(setting.index, setting.raw);
    }
    const MachineDescription& description = session.Description();
    const host::ParameterMap  map(description);
    // Taken only after the loop above: the Q conversion and the sentences look at several
    // parameters at once and would otherwise mix set values with defaults.
    const host::RawValues     values = host::StagedValues(session);
    // Starts as an array, so a machine without parameters gives [] and not null.
    Json                      list   = Json::array();
    for (int i = 0; i < description.parameterCount; ++i) {
        const std::int32_t                   raw   = session.Get(i);
        // A parameter the host can't place still gets its name, raw value and text from the
        // machine; only "physical" and "meaning" become null.
        const std::optional<host::Parameter> known = map.At(i);
        Json entry{{"name", description.parameterList[i]->shortName}, {"raw", raw}};
        const std::optional<std::string> text = session.Text(i, raw);
        entry["text"]                         = text ? Json(*text) : Json(nullptr);
        entry["physical"] = known ? PhysicalValue(*known, values) : Json(nullptr);
        entry["meaning"]  = known ? Json(host::WhatTheSoundDoes(*known, values)) : Json(nullptr);
        list.push_back(entry);
    }
    return list;
}

} // namespace

std::string JsonSummary(const host::MachineLibrary&                library,
                        const std::vector<host::ParameterSetting>& settings,
                        const file_processing::ProcessRequest&     request,
                        const file_processing::ProcessResult&      result,
                        const JsonSummaryOrigin&                   origin) {
    const file_processing::RunSummary& summary = result.summary;
    Json                               json;
    // May be null, so the name below is read only after both the pointer and its fullName have
    // been checked, in that order.
    const MachineDescription*          description = library.Info();
    json["tool"]            = Json{{"name", "trevo"}, {"version", origin.toolVersion}};
    json["machine_library"] = Json{
        {"path", origin.machinePath},
        {"name", description != nullptr && description->fullName != nullptr
                     ? Json(description->fullName)
                     : Json(nullptr)},
        {"build_id", origin.machineBuildId.empty() ? Json(nullptr) : Json(origin.machineBuildId)}};
    json["input"]   = Format(request.inputPath, result.input);
    json["output"]  = Format(request.outputPath, result.output);
    // Mixes both sides on purpose: rate_mode, start and preroll are what was requested, rate_hz
    // and rate_path what the run ended up with.
    json["machine"] = Json{{"rate_hz", result.machineRateHz},
                           {"rate_mode", engine::RateModeName(request.rateMode)},
                           {"rate_path", result.ratePath},
                           {"start", request.hostStart ? "host" : "after silence"},
                           {"preroll_ms", request.prerollMs}};
    // The key is null when no key file was named. The mix is held as a fraction and written in
    // percent: 0.25 becomes 25.
    json["detector"] =
        Json{{"key", request.keyPath.empty() ? Json(nullptr) : Json(request.keyPath)},
             {"link", engine::LinkName(request.sideChain.link)},
             {"lookahead_ms", request.sideChain.lookaheadMs},
             {"mix_percent", request.sideChain.mix * 100.0}};
    json["parameters"] = Parameters(library, settings);
    json["levels"]     = Json{{"input",
                               {{"peak_dbfs", Number(summary.inputPeakDbfs)},
                                {"rms_dbfs", Number(summary.inputRmsDbfs)}}},
                          {"output",
                               {{"peak_dbfs", Number(summary.outputPeakDbfs)},
                                {"rms_dbfs", Number(summary.outputRmsDbfs)}}}};
    // Present only when there was a reduction to measure. A single statistic that isn't finite
    // becomes null by itself and the others stay.
    if (summary.gainReduction) {
        const engine::GainReductionStats& stats = *summary.gainReduction;
        json["gain_reduction"] =
            Json{{"largest_db", Number(stats.largestDb)},
                 {"percentile_95_db", Number(stats.percentile95Db)},
                 {"mean_while_compressing_db", Number(stats.meanCompressingDb)},
                 {"compressing_share", Number(stats.compressingShare)},
                 {"measured_frames", stats.measuredFrames}};
    } else {
        json["gain_reduction"] = nullptr; // bypassed
    }
    json["clipped_samples"] = summary.clippedSamples;
    // The time of the first such sample has a meaning only when there is one; a 0 in its place
    // would read as the very start of the file.
    json["non_finite_input"] =
        Json{{"samples", summary.inputNonFinite},
             {"first_s",
              summary.inputNonFinite > 0 ? Json(summary.firstNonFiniteSeconds) : Json(nullptr)}};
    // The factor is audio time over working time, so 60 s done in 2 s gives 30, and above 1 is
    // faster than real time. A run too short to measure gives null instead of a division by zero.
    json["timing"] =
        Json{{"duration_s", summary.durationSeconds},
             {"seconds_taken", summary.secondsTaken},
             {"real_time_factor", summary.secondsTaken > 0.0
                                      ? Json(summary.durationSeconds / summary.secondsTaken)
                                      : Json(nullptr)}};
    // Indents by two spaces and ends with a newline, so the text can be written out as it is.
    return json.dump(2) + "\n";
}

} // namespace trevo::cli
