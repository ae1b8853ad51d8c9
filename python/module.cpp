// The extension module trevo._trevo: Compressor over numpy arrays, and the command-line host's
// file path. Arguments are read and checked with the interpreter held; the machine runs with
// it released, so other Python threads go on meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "audio/replacement_file.h"
#include "engine/rate_mode.h"
#include "engine/side_chain.h"
#include "engine/side_chain_options.h"
#include "file_processing/file_processor.h"
#include "host/control_table.h"
#include "host/machine_format.h"
#include "host/parameter_units.h"
#include "host/suggestions.h"
#include "python/compressor.h"
#include "python/loaded_machine.h"

namespace py = pybind11;

namespace trevo::python {

namespace {

// The error goes into the interpreter's own error state first, and error_already_set then carries
// it out, so the caller must hold the interpreter. Load and ProcessFile call this only after the
// block that released it has ended.
[[noreturn]] void RaiseOsError(const std::string& message) {
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

// A str passes through unchanged and a pathlib.Path gives its text, while os.fspath raises
// TypeError for an int, so a number never turns into a file name.
std::string PathText(const py::object& path) {
    return py::str(py::module_::import("os").attr("fspath")(path));
}

// `machine` (a path, or None for the one installed with the package or $TREVO_MACHINE).
std::shared_ptr<LoadedMachine> Load(const py::object& machine) {
    const bool        given = !machine.is_none();
    const std::string path =
        given ? PathText(machine)
              : std::string(py::str(py::module_::import("trevo._location").attr("machine_path")()));
    std::string                    error;
    std::shared_ptr<LoadedMachine> loaded;
    {
        // Loading can take a while, and Get may wait for another thread's load. With the
        // interpreter released, the rest of Python goes on meanwhile. The path is already a
        // std::string, so nothing in this block touches a Python object.
        py::gil_scoped_release released;
        loaded = LoadedMachine::Get(path, &error);
    }
    if (!loaded) {
        // The hint about where to give the path is added only when the caller gave none, since a
        // caller with a wrong path needs just the reason.
        RaiseOsError(error +
                     (given ? "" : " (give its place with machine=PATH or $TREVO_MACHINE)"));
    }
    return loaded;
}

// Keyword arguments as the command line's NAME=VALUE: a number is a value in the parameter's
// unit (ratio=4 is 4:1, attack=10 is 10 ms; a choice's index for f_type and bypass), a str is
// read as the command-line host reads its text ("-20dB", "4:1", "12dB bp", "2oct"); the
// machine's raw values go in raw={"Ratio": 30}, as "raw:30" on the command line.
constexpr const char* kRawKeyword = "raw";

// The message names the type and leaves the value out: for ratio=[4] it ends in "not list".
[[noreturn]] void RaiseValueTypeError(const std::string& name, const py::handle& value,
                                      const char* expected) {
    throw py::type_error(name + ": " + expected + ", not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
}

// Numbers and texts all become text here, so that one parser judges every value. ratio=4 with
// raw={"Ratio": 30} gives "ratio=4" and "Ratio=raw:30", in the order of the dict. Names are not
// checked here: CheckKeywords does that for the callers that want a suggestion, and the parser for
// the rest.
std::vector<std::string> SettingArguments(const py::dict& params) {
    std::vector<std::string> arguments;
    for (const auto& item : params) {
        const std::string name  = py::str(item.first);
        const py::handle  value = item.second;
        if (name == kRawKeyword) {
            if (!py::isinstance<py::dict>(value)) {
                RaiseValueTypeError(name, value, "raw values are a dict of ints by name");
            }
            for (const auto& raw : py::reinterpret_borrow<py::dict>(value)) {
                const std::string rawName = py::str(raw.first);
                // Python's bool is a kind of int, so it has to be excluded by name; otherwise True
                // would go on as the text "raw:True".
                if (PyBool_Check(raw.second.ptr()) || !py::isinstance<py::int_>(raw.second)) {
                    RaiseValueTypeError("raw[" + rawName + "]", raw.second,
                                        "a raw value is an int");
                }
                // The int is passed on as Python's own decimal text. No conversion to a C++
                // integer happens here, so a huge value cannot wrap into a valid one before the
                // parser sees it.
                arguments.push_back(rawName + "=raw:" + std::string(py::str(raw.second)));
            }
            continue;
        }
        // A bool is refused for the same reason as among the raw values. numpy's float64 passes,
        // being a subclass of Python's float, but a numpy integer scalar is no Python int and
        // raises TypeError.
        if (PyBool_Check(value.ptr()) ||
            !(py::isinstance<py::int_>(value) || py::isinstance<py::str>(value) ||
              py::isinstance<py::float_>(value))) {
            RaiseValueTypeError(name, value,
                                "a parameter's value is a number in its unit or a str such as "
                                "'-20dB' (raw values go in raw={...})");
        }
        // Python's text of a float is the shortest that reads back as the same number, so 0.1
        // arrives at the parser as "0.1" without extra digits.
        arguments.push_back(name + "=" + std::string(py::str(value)));
    }
    return arguments;
}

// "a, b and c".
std::string Listed(const std::vector<std::string>& words) {
    std::string text;
    // The test for the first word comes before the test for the last, so a single word gets no
    // "and" in front of it. An empty list gives an empty text.
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    }
    return text;
}

// The keywords of the machine's parameters, in their order.
std::vector<std::string> ParameterKeywords() {
    std::vector<std::string> keywords;
    for (const host::ControlRow& row : host::ControlRows()) {
        // The table has host-side rows as well, whose parameter is empty. Skipping them keeps
        // link, lookahead and mix out of the list that messages call the parameters.
        if (row.parameter) {
            keywords.emplace_back(row.pythonKeyword);
        }
    }
    return keywords;
}

// A keyword that names no parameter is refused with the nearest keyword or option of
// `function` (`options`, its own keyword arguments), and what it takes.
void CheckKeywords(const LoadedMachine& machine, const py::dict& params, const char* function,
                   const std::vector<std::string>& options) {
    // Callers run this before they parse the values, so a misspelled name is reported as an
    // unknown keyword with a suggestion, whatever its value is. The first unknown name throws and
    // the later ones are not looked at.
    for (const auto& item : params) {
        const std::string name = py::str(item.first);
        // The parser's own lookup decides, so every spelling it takes passes, not just the
        // keywords of the table. "raw" passes as a whole; the names inside its dict are left to
        // the parser.
        if (machine.FindParameter(name) >= 0 || name == kRawKeyword) {
            continue;
        }
        std::vector<std::string> choices = ParameterKeywords();
        choices.insert(choices.end(), options.begin(), options.end());
        // The function's options are among the choices too, so a misspelled "lookahead" can be
        // matched as well as a misspelled parameter. When nothing is near enough the answer is
        // empty, and a plain semicolon takes the place of the question.
        const std::string nearest = host::Nearest(name, choices);
        throw py::value_error(
            std::string(function) + "() got the unknown keyword '" + name + "'" +
            (nearest.empty() ? ";" : "; did you mean '" + nearest + "'?") + " its parameters are " +
            Listed(ParameterKeywords()) +
            (options.empty() ? std::string() : "; its options " + Listed(options)));
    }
}

// Used for the messages of CheckKeywords only. pybind11 matches these names to the constructor's
// own arguments before the rest go into the keyword dict, so the list has to be kept in step with
// the py::arg names in the module definition.
const std::vector<std::string> kCompressorOptions = {
    "machine", "host_start", "rate_mode", "sample_rate", "link", "lookahead", "mix"};
// The detector's options, host-side rows of the control table: link, lookahead and mix.
constexpr host::Control  kSideChainControls[] = {host::Control::Link, host::Control::Lookahead,
                                                 host::Control::Mix};
// The result has the order of kSideChainControls. PyCompressor::Set relies on this when it uses a
// position in the list as an index for link, lookahead and mix.
std::vector<std::string> SideChainKeywords() {
    std::vector<std::string> keywords;
    for (const host::Control control : kSideChainControls) {
        keywords.emplace_back(host::RowOf(control).pythonKeyword);
    }
    return keywords;
}
// Besides serving the messages, this list steers PyCompressor::Set: a name found in it is an
// option of the detector, and the others go to the machine's parser.
const std::vector<std::string> kSetOptions         = SideChainKeywords();
const std::vector<std::string> kProcessFileOptions = {
    "machine", "format", "rate_mode", "native_rate", "preroll",         "host_start",
    "key",     "link",   "lookahead", "mix",         "remove_abandoned"};

// A sample rate given as an int (or a float with no fraction, as some readers return it), in
// Hz; TypeError or ValueError with `what` otherwise.
int SampleRateOf(const py::handle& rate, const char* what) {
    const std::string type = py::str(rate.get_type().attr("__name__"));
    double            hz   = 0.0;
    // Tested first because a bool also passes the index check below and would be read as 1 Hz or 0
    // Hz.
    if (PyBool_Check(rate.ptr())) {
        throw py::type_error(std::string(what) + " is a number of Hz, not bool");
    }
    // The index check takes numpy's integers as well as Python's int. Reading a long long and
    // widening it to double lets the range test at the end see a value beyond int as it is, not
    // wrapped round.
    if (PyIndex_Check(rate.ptr())) {
        hz = static_cast<double>(
            py::int_(py::reinterpret_borrow<py::object>(rate)).cast<long long>());
    } else if (PyFloat_Check(rate.ptr())) {
        hz = rate.cast<double>();
        // 44100.0 passes and 44100.5 does not. Written as a negated equality, the test also
        // refuses NaN, which equals nothing; an infinity equals its own floor and is left to the
        // range test.
        if (!(hz == std::floor(hz))) {
            throw py::value_error(std::string(what) + " is a whole number of Hz, not " +
                                  std::string(py::repr(rate)));
        }
    } else {
        throw py::type_error(std::string(what) + " is a number of Hz (an int), not " + type);
    }
    // The largest int, 2147483647, is exact as a double, so this comparison has no rounding and
    // the cast that follows stays in range.
    if (!(hz > 0.0) || hz > std::numeric_limits<int>::max()) {
        throw py::value_error(std::string(what) + " must be a positive number of Hz, not " +
                              std::string(py::repr(rate)));
    }
    return static_cast<int>(hz);
}

std::string TypeName(const py::handle& value) {
    return py::str(value.get_type().attr("__name__"));
}

// An option that is True or False (numpy's bool too); TypeError otherwise.
bool FlagOf(const py::handle& value, const char* what) {
    // Only real flags are taken. A truth test on everything would accept the str "False" as true,
    // because it is not empty.
    if (PyBool_Check(value.ptr()) || TypeName(value) == "bool_") {
        return PyObject_IsTrue(value.ptr()) == 1;
    }
    throw py::type_error(std::string(what) + " is True or False, not " + TypeName(value));
}

// An option that is a str; TypeError otherwise.
std::string TextOf(const py::handle& value, const char* what) {
    // py::str converts whatever it is given, so without this test None would go on as the text
    // "None".
    if (!py::isinstance<py::str>(value)) {
        throw py::type_error(std::string(what) + " is a str, not " + TypeName(value));
    }
    return py::str(value);
}

// An option that is a number (not a bool); TypeError otherwise.
double NumberOf(const py::handle& value, const char* what) {
    // Integers pass, numpy's included, and come back as doubles. NaN and the infinities pass too:
    // the range belongs to the caller, as ProcessFile does for preroll.
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()))) {
        throw py::type_error(std::string(what) + " is a number, not " + TypeName(value));
    }
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// Link, lookahead and mix over `options`, as `--set` reads them (a plain number of lookahead
// is ms, of mix %); None leaves one as it is. ValueError or TypeError for what is not one.
engine::SideChainOptions SideChainOptionsOf(const py::object& link, const py::object& lookahead,
                                            const py::object&        mix,
                                            engine::SideChainOptions options = {}) {
    // The position pairs each argument with its control, so this array and kSideChainControls must
    // change together. In a different order, the mix would be read by the rules of the lookahead.
    const py::object* given[] = {&link, &lookahead, &mix}; // of kSideChainControls
    for (std::size_t i = 0; i < std::size(given); ++i) {
        const py::object*       value = given[i];
        const host::ControlRow& row   = host::RowOf(kSideChainControls[i]);
        const std::string       name  = row.machineName;
        if (value->is_none()) {
            continue;
        }
        const bool text   = py::isinstance<py::str>(*value);
        const bool number = !PyBool_Check(value->ptr()) &&
                            (PyFloat_Check(value->ptr()) || PyIndex_Check(value->ptr()));
        const bool named = row.law == host::Law::Choice; // by its choices' names only
        // Link is known by the names of its choices only, so link=1 raises TypeError, while
        // lookahead=5 and lookahead="5ms" both go on as text.
        if (named ? !text : !(text || number)) {
            throw py::type_error(name + " is " + (named ? "a str" : "a str or a number") +
                                 ", not " + TypeName(*value));
        }
        // A fresh text for each option, because it being filled is the sign of a wrong value. The
        // options are this function's own copy, so when a good link is followed by a wrong mix the
        // exception leaves the caller's options as they were.
        std::string error;
        if (engine::SetSideChainOption(name, std::string(py::str(*value)), &options, &error) &&
            !error.empty()) {
            throw py::value_error(error);
        }
    }
    return options;
}

// What a link does to the channels, for parameters().
const char* LinkMeaning(engine::Link link) {
    // There is no default case, so a compiler can warn when a link is added without a text here. A
    // value outside the three gives an empty meaning.
    switch (link) {
    case engine::Link::Linked:
        return "one gain for every channel";
    case engine::Link::Unlinked:
        return "each channel its own gain";
    case engine::Link::MidSide:
        return "mid (L+R)/2 and side (L-R)/2 each their own gain";
    }
    return "";
}

// A number as the fewest digits of six that name it.
std::string Figure(double value) {
    char number[64];
    // Six digits hide the rounding of a product: a mix of 0.07 times 100 is 7.000000000000001 as a
    // double and prints as "7". 50 prints as "50" and 12.5 as "12.5", with no trailing zeros.
    std::snprintf(number, sizeof number, "%.6g", value);
    return number;
}

// An empty base stands for the defaults, as a new Compressor and a file need. PyCompressor::Set
// passes the values held now, so its settings are read over those. The parser's first problem
// becomes a ValueError.
std::vector<host::ParameterSetting> ParseSettings(const LoadedMachine&             machine,
                                                  const py::dict&                  params,
                                                  const std::vector<std::int32_t>& base = {}) {
    std::string error;
    const auto  settings = machine.ParseSettings(SettingArguments(params), base, &error);
    if (!settings) {
        throw py::value_error(error);
    }
    return *settings;
}

engine::RateMode RateModeOf(const std::string& name) {
    const std::optional<engine::RateMode> mode = engine::RateModeNamed(name);
    if (!mode) {
        throw py::value_error("rate_mode is " + engine::RateModeChoices() + ", not '" + name + "'");
    }
    return *mode;
}

// A Compressor for Python: one stream of one layout, one thread at a time.
class PyCompressor {
public:
    // Everything that can be refused is checked before core_ is made, so a finished object has a
    // core and the other methods use it without a test. The types of the flags and the rate mode
    // come before Load, which opens a library, and the names of the parameters before their
    // values.
    PyCompressor(const py::object& machine, const py::object& hostStartFlag,
                 const py::object& rateModeName, const py::object& sampleRate,
                 const py::object& link, const py::object& lookahead, const py::object& mix,
                 const py::kwargs& params)
        : rateHz_(sampleRate.is_none() ? 0 : SampleRateOf(sampleRate, "sample_rate")) {
        const bool                     hostStart = FlagOf(hostStartFlag, "host_start");
        const engine::RateMode         mode      = RateModeOf(TextOf(rateModeName, "rate_mode"));
        std::shared_ptr<LoadedMachine> loaded    = Load(machine);
        CheckKeywords(*loaded, params, "Compressor", kCompressorOptions);
        const engine::SideChainOptions      options  = SideChainOptionsOf(link, lookahead, mix);
        std::vector<host::ParameterSetting> settings = ParseSettings(*loaded, params);
        core_                                        = std::make_unique<Compressor>(
            loaded, hostStart ? StartState::HostStart : StartState::AfterSilence, mode);
        std::string error;
        core_->Set(settings, &error); // not started: nothing refuses them
        // This returns false only for a stream that has started, which a new Compressor has not,
        // so the result is not looked at.
        core_->SetSideChain(options);
    }

    // Parameters go to a running stream from its next frame (on the side-chain path, the
    // detector's); link, lookahead and mix shape the whole stream, so they change only
    // between streams.
    void Set(const py::kwargs& given) {
        // Held to the end of the method, so the check for a running stream and the changes after
        // it see the same state.
        const std::unique_lock<std::mutex> busy = Claim();
        py::dict                           params;
        // None stands for an option that was not given, and SideChainOptionsOf leaves such an
        // option at its current value.
        py::object                         options[3] = {py::none(), py::none(), py::none()};
        bool                               shaping    = false;
        for (const auto& item : given) {
            const std::string name = py::str(item.first);
            // A name that is not found gives the list's size, 3, which the next test tells from
            // the indexes 0 to 2. The iterator difference is signed, hence the cast of the size.
            const auto        option =
                std::find(kSetOptions.begin(), kSetOptions.end(), name) - kSetOptions.begin();
            if (option < static_cast<std::ptrdiff_t>(kSetOptions.size())) {
                options[option] = py::reinterpret_borrow<py::object>(item.second);
                // Marks that an option was named, whatever its value: set(link=None) on a running
                // stream is refused too, though it would change nothing.
                shaping         = true;
            } else {
                params[item.first] = item.second;
            }
        }
        // From here to the refusals nothing has been changed yet. Names, options and values are
        // all read into locals first, so a call with one wrong part leaves the whole Compressor as
        // it was.
        CheckKeywords(core_->Machine(), params, "set", kSetOptions);
        const engine::SideChainOptions sideChain =
            SideChainOptionsOf(options[0], options[1], options[2], core_->SideChain());
        const std::vector<host::ParameterSetting> settings =
            ParseSettings(core_->Machine(), params, core_->Values());
        if (core_->Started() && shaping) {
            throw py::value_error("link, lookahead and mix are set before a stream's first "
                                  "process() call or after flush() or reset(); this stream is "
                                  "running");
        }
        std::string error;
        // The parameters go before the detector's options because this is the step that can still
        // refuse. Compressor::Set changes nothing when it returns false, so the exception leaves
        // both parts untouched.
        if (!core_->Set(settings, &error)) {
            throw py::value_error(error + "; set it after flush() or reset()");
        }
        // On a running stream this has no effect and its false is ignored. Options named for such
        // a stream were refused above, so what is passed here equals what the stream already has.
        core_->SetSideChain(sideChain);
    }

    py::dict Parameters() {
        const std::unique_lock<std::mutex> busy = Claim();
        py::dict                           result;
        for (const ParameterState& state : core_->Parameters()) {
            py::dict entry;
            entry["raw"]     = state.raw;
            entry["text"]    = state.text;
            entry["name"]    = state.longName;
            entry["meaning"] = state.meaning;
            // A choice has no number, so its value is None; its label is under "text".
            entry["value"]   = state.value ? py::object(py::float_(*state.value)) : py::none();
            entry["unit"]    = state.unit;
            result[state.shortName.c_str()] = entry;
        }
        // The detector's options beside them: no raw values, the machine has none of them.
        const engine::SideChainOptions& options       = core_->SideChain();
        // The mix is held as a part of 1 and shown in percent: 0.25 gives "25 %" and, further
        // down, "25 % compressed, 75 % dry".
        const std::string               mixText       = Figure(options.mix * 100.0);
        const std::string               lookaheadText = Figure(options.lookaheadMs);
        const std::string               link          = engine::LinkName(options.link);
        // Of kSideChainControls: the text, the value and what it does.
        const std::tuple<std::string, py::object, std::string> states[] = {
            {link, py::none(), LinkMeaning(options.link)},
            {lookaheadText + " ms", py::float_(options.lookaheadMs),
             "the detector hears " + lookaheadText + " ms ahead of the program"},
            {mixText + " %", py::float_(options.mix * 100.0),
             mixText + " % compressed, " + Figure(100.0 - options.mix * 100.0) + " % dry"},
        };
        // Here too the position ties each entry to its row, so the order of states must follow
        // kSideChainControls.
        for (std::size_t i = 0; i < std::size(states); ++i) {
            const host::ControlRow& row        = host::RowOf(kSideChainControls[i]);
            const auto& [text, value, meaning] = states[i];
            py::dict entry;
            entry["raw"]            = py::none();
            entry["text"]           = text;
            entry["name"]           = row.portName;
            entry["meaning"]        = meaning;
            entry["value"]          = value;
            entry["unit"]           = row.unit;
            result[row.machineName] = entry;
        }
        return result;
    }

    // Only the stream is dropped. The parameter values, the fixed sample_rate and the last gain
    // reduction stay, and so do the layout and type that a flush() before the next process() call
    // would use.
    void Reset() {
        const std::unique_lock<std::mutex> busy = Claim();
        core_->Reset();
    }

    // The frames process() may hold back at most: the lookahead's frames, and where the
    // machine runs at another rate than the signal's a constant of the stream's rate (the
    // sample_rate given, or 44100 Hz).
    std::size_t Latency() const {
        // A running stream's rate comes first because process() may have been given a rate of its
        // own: a Compressor made without sample_rate whose stream runs at 48000 Hz answers for
        // 48000 Hz.
        return core_->Latency(core_->Started() ? core_->RateHz()
                              : rateHz_ > 0    ? rateHz_
                                               : host::kMachineRateHz);
    }

    std::string RateMode() const { return engine::RateModeName(core_->RateMode()); }

    // The rest of the stream, of the last process() call's type and layout.
    py::array Flush() {
        const std::unique_lock<std::mutex> busy = Claim();
        // Read before the flush, because the flush ends the stream. Without a stream the last
        // call's count is used, which starts at 2 and is never 0, so the division below is sound.
        const int          channels = core_->Started() ? core_->Channels() : lastChannels_;
        std::vector<float> rest;
        std::string        error;
        bool               done = false;
        {
            // Only the machine's work runs with the interpreter released. The arrays are Python
            // objects and are made after this block, from the plain vector it filled.
            py::gil_scoped_release released;
            done = core_->Flush(rest, &error);
        }
        if (!done) {
            throw std::runtime_error(error);
        }
        gainReductionDb_ = core_->GainReductionDb();
        // The rest is interleaved: 6 samples of a stereo stream are 3 frames and give the shape
        // (3, 2), while a stream given as (frames,) gets (6,) back from 6 samples.
        const auto frames =
            static_cast<py::ssize_t>(rest.size() / static_cast<std::size_t>(channels));
        std::vector<py::ssize_t> shape{frames};
        if (lastTwoDimensional_) {
            shape.push_back(channels);
        }
        // The core hands out floats whatever went in. For a float64 stream they are widened, which
        // is exact, so the result can be joined to the arrays from process() without a change of
        // type.
        if (lastDouble_) {
            py::array_t<double> output(shape);
            std::copy(rest.begin(), rest.end(), output.mutable_data());
            return output;
        }
        py::array_t<float> output(shape);
        std::copy(rest.begin(), rest.end(), output.mutable_data());
        return output;
    }

    py::array Process(const py::object& given, const py::object& rate, const py::object& key,
                      const py::object& out) {
        // The rate of this call wins over the Compressor's own, which wins over the machine's. Run
        // then refuses a rate that disagrees with the Compressor or with the running stream.
        const int sampleRate = rate.is_none() ? (rateHz_ > 0 ? rateHz_ : host::kMachineRateHz)
                                              : SampleRateOf(rate, "sample_rate");
        // Lists and other sequences are refused and not converted, because the array's type
        // chooses the overload below and the type of the result.
        if (!py::isinstance<py::array>(given)) {
            throw py::type_error("samples is a numpy array of float32 or float64, (frames,) or "
                                 "(frames, channels), not " +
                                 std::string(py::str(given.get_type().attr("__name__"))));
        }
        const auto      samples = py::reinterpret_borrow<py::array>(given);
        const py::dtype dtype   = samples.dtype();
        // Compared by identity: numpy has one type object for native float32, and an array in the
        // other byte order carries a different one. Such an array therefore ends in the TypeError
        // below and its bytes are never read as native floats.
        if (dtype.is(py::dtype::of<float>())) {
            return Run<float>(samples, sampleRate, key, out);
        }
        if (dtype.is(py::dtype::of<double>())) {
            return Run<double>(samples, sampleRate, key, out);
        }
        throw py::type_error("samples must be float32 or float64, not " +
                             std::string(py::str(static_cast<const py::handle&>(dtype))));
    }

    std::optional<double> GainReductionDb() const { return gainReductionDb_; }

    // What would make this Compressor again: its values in their units (a choice by its
    // label), its rate mode and sample rate.
    std::string Repr() {
        // Tries the lock itself and does not use Claim, which throws. A repr is often wanted for a
        // log or a debugger, where an exception would hide what was being looked at.
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) {
            return "<trevo.Compressor, in use by another thread>";
        }
        std::string                       text      = "trevo.Compressor(";
        const std::vector<ParameterState> states    = core_->Parameters();
        host::FilterShape                 shape     = host::FilterShape::Passthrough;
        std::int32_t                      cutoffRaw = 0;
        // The filter's shape and cutoff are collected in a first pass, because the Q is written
        // according to both and must not depend on where the three stand in host order.
        for (const ParameterState& state : states) {
            if (state.shortName == "F Type") {
                shape = host::ShapeOf(state.raw);
            } else if (state.shortName == "F Cut") {
                cutoffRaw = state.raw;
            }
        }
        for (const ParameterState& state : states) {
            const char* keyword = nullptr;
            // The table translates the machine's name into the Python keyword. A parameter without
            // a row has no keyword to be written with and is left out.
            for (const host::ControlRow& row : host::ControlRows()) {
                if (row.parameter && state.shortName == row.machineName) {
                    keyword = row.pythonKeyword;
                }
            }
            if (keyword == nullptr) {
                continue;
            }
            // A number with its unit, as a str (what every version of the parser reads the
            // same); six digits name the same step.
            // A band-pass or notch Q as its bandwidth, the form every version takes for them.
            const bool   bandwidth = state.shortName == "F Q" && !host::TakesQ(shape);
            // The bandwidth is worked out from the raw cutoff and the raw Q together, so the same
            // raw Q need not give the same figure at another cutoff. A choice has no value; its 0
            // here is not used, since its label is written below.
            const double figure    = bandwidth ? host::BandwidthOctaves(cutoffRaw, state.raw)
                                               : state.value.value_or(0.0);
            char         number[64];
            std::snprintf(number, sizeof number, "%.6g", figure);
            // repr adds the quotes and any escapes that Python needs, so a bandwidth of 2 becomes
            // '2oct', quotes included, and the text can be pasted as it stands.
            const std::string value =
                state.value ? std::string(py::repr(
                                  py::str(number + (bandwidth ? std::string("oct") : state.unit))))
                            : std::string(py::repr(py::str(state.text)));
            text += std::string(keyword) + "=" + value + ", ";
        }
        const engine::SideChainOptions& options = core_->SideChain();
        // The detector's options are written only where they differ from linked, 0 ms and 100 %,
        // while the machine's parameters above are written whatever their values.
        if (options.link != engine::Link::Linked) {
            text += std::string("link='") + engine::LinkName(options.link) + "', ";
        }
        if (options.lookaheadMs != 0.0) {
            text += "lookahead='" + Figure(options.lookaheadMs) + "ms', ";
        }
        if (options.mix != 1.0) {
            text += "mix='" + Figure(options.mix * 100.0) + "%', ";
        }
        text += std::string("rate_mode='") + engine::RateModeName(core_->RateMode()) + "'";
        // A rate appears only when the constructor was given one; the rate of a stream that
        // process() started on its own is not a property of the object.
        if (rateHz_ > 0) {
            text += ", sample_rate=" + std::to_string(rateHz_);
        }
        return text + ")";
    }

private:
    // The object for this call; another thread's call at the same time is refused.
    std::unique_lock<std::mutex> Claim() {
        // It must not wait here. The thread that holds the lock may have released the interpreter
        // and needs it back to finish, while this thread holds the interpreter: waiting would stop
        // both for good. The caller has to keep the returned lock in a variable, as dropping it
        // frees the object at once.
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) {
            throw std::runtime_error("this Compressor is in use by another thread; give each "
                                     "thread a Compressor of its own");
        }
        return busy;
    }

    // The channels of samples or a key, (frames,) or (frames, channels).
    static int Channels(const py::array& samples, const char* what) {
        // A flat array is one channel, and of two dimensions the second counts the channels.
        // Samples stored the other way round, such as (2, 44100), are therefore refused as 44100
        // channels.
        if (samples.ndim() == 1) {
            return 1;
        }
        if (samples.ndim() != 2) {
            throw py::value_error(std::string(what) +
                                  " must have the shape (frames,) or (frames, channels), not " +
                                  std::to_string(samples.ndim()) + " dimensions");
        }
        const py::ssize_t channels = samples.shape(1);
        if (channels < 1 || channels > engine::kMostChannels) {
            // "samples have", "key has".
            const char* verb = std::string(what) == "samples" ? " have " : " has ";
            throw py::value_error(std::string(what) + verb + std::to_string(channels) +
                                  " channels; the machine processes 1 to " +
                                  std::to_string(engine::kMostChannels));
        }
        return static_cast<int>(channels);
    }

    template <typename Sample>
    py::array Run(const py::array& samples, int sampleRate, const py::object& keyGiven,
                  const py::object& out) {
        // What can be judged from the arguments alone is judged before the object is claimed; the
        // comparisons with the stream come after, when no other thread can change it.
        const int channels = Channels(samples, "samples");
        // The key as C-ordered samples of the samples' type, of their frames.
        py::array_t<Sample, py::array::c_style | py::array::forcecast> key;
        int                                                            keyChannels = 0;
        if (!keyGiven.is_none()) {
            // The core takes samples and key of one type, so a float64 key beside float32 samples
            // is converted to float32 here. The samples themselves get no such conversion, since
            // their type decides the type of the result.
            key = py::array_t<Sample, py::array::c_style | py::array::forcecast>::ensure(keyGiven);
            if (!key) {
                throw py::error_already_set();
            }
            // The count of dimensions is checked in this call, so the shape(0) in the next test
            // exists.
            keyChannels = Channels(key, "key");
            if (key.shape(0) != samples.shape(0)) {
                throw py::value_error("key has the frames of the samples, at their rate (" +
                                      std::to_string(samples.shape(0)) + " frames, not " +
                                      std::to_string(key.shape(0)) + ")");
            }
        }
        if (sampleRate <= 0) {
            throw py::value_error("sample_rate must be a positive number of Hz, not " +
                                  std::to_string(sampleRate));
        }
        const std::unique_lock<std::mutex> busy = Claim();
        // This rate holds for the object's whole life, so the message asks for another Compressor.
        // The rate and channels compared next belong to the current stream only, and reset() frees
        // them.
        if (rateHz_ > 0 && sampleRate != rateHz_) {
            throw py::value_error("this Compressor runs at " + std::to_string(rateHz_) +
                                  " Hz (its sample_rate); make another for " +
                                  std::to_string(sampleRate) + " Hz");
        }
        if (core_->Started() && sampleRate != core_->RateHz()) {
            throw py::value_error("this stream runs at " + std::to_string(core_->RateHz()) +
                                  " Hz; call reset() before giving " + std::to_string(sampleRate) +
                                  " Hz");
        }
        if (core_->Started() && channels != core_->Channels()) {
            throw py::value_error("this stream has " + std::to_string(core_->Channels()) +
                                  " channels; call reset() before giving " +
                                  std::to_string(channels));
        }
        // Asked only of a running stream, because the first call is the one that fixes whether
        // there is a key and how many channels it has.
        if (core_->Started()) {
            const std::string refusal = Compressor::KeyRefusal(core_->KeyChannels(), keyChannels);
            if (!refusal.empty()) {
                throw py::value_error(refusal);
            }
        }
        // A C-ordered view of the input; a copy only when it is strided.
        const auto input = py::array_t<Sample, py::array::c_style>::ensure(samples);
        if (!input) {
            throw py::error_already_set();
        }
        const std::vector<py::ssize_t> shape(samples.shape(), samples.shape() + samples.ndim());
        py::array_t<Sample>            output;
        if (out.is_none()) {
            output = py::array_t<Sample>(shape);
        } else {
            // This may be the array of the samples itself. The core allows its output to be the
            // input's buffer, so processing in place needs no copy here.
            output = OutputArray<Sample>(out, shape);
        }
        const std::size_t frames   = static_cast<std::size_t>(samples.shape(0));
        // The plain pointers are taken while the interpreter is held. The locals input, key and
        // output keep their arrays alive during the released block, even if another thread drops
        // its own references to them.
        const Sample*     in       = input.data();
        const Sample*     keyIn    = keyChannels > 0 ? key.data() : nullptr;
        Sample*           target   = output.mutable_data();
        // Noted before the call, because afterwards it can no longer be told whether a stream
        // existed. It decides between a ValueError for a stream that could not start and a
        // RuntimeError for a later failure.
        const bool        starting = !core_->Started();
        std::string       error;
        std::size_t       given = 0;
        bool              done  = false;
        {
            // Other Python threads run from here on, but the lock in busy is still held, so a
            // second call on this object is refused while this one works.
            py::gil_scoped_release released;
            done = core_->Process(in, keyIn, target, frames, channels, keyChannels, sampleRate,
                                  &given, &error);
        }
        if (!done) {
            // A stream that could not start was refused its layout or settings.
            if (starting && !core_->Started()) {
                throw py::value_error(error);
            }
            throw std::runtime_error(error);
        }
        // Kept only after a call that succeeded. The layout and type are what Flush gives its
        // frames in, since the remaining samples alone do not tell a flat array from one of a
        // single column.
        gainReductionDb_    = core_->GainReductionDb();
        lastChannels_       = channels;
        lastTwoDimensional_ = samples.ndim() == 2;
        lastDouble_         = std::is_same_v<Sample, double>;
        // With all frames finished the array is returned as it is. Otherwise the result is a view
        // of its first frames: 1000 stereo frames in with 900 finished give the shape (900, 2),
        // sharing memory with out= where one was given. The rows behind them are not part of the
        // result.
        if (given == frames) {
            return output;
        }
        // The frames finished so far: the first `given` of the array.
        return output[py::slice(0, static_cast<py::ssize_t>(given), 1)];
    }

    // `out=`: an array of the samples' shape and type, C-ordered and writable (the samples
    // themselves for processing in place).
    template <typename Sample>
    static py::array_t<Sample> OutputArray(const py::object&               out,
                                           const std::vector<py::ssize_t>& shape) {
        // A different type is refused and not converted, because a conversion would make a new
        // array and the frames written to it would not reach the caller's own.
        if (!py::isinstance<py::array>(out) || !py::array(py::reinterpret_borrow<py::array>(out))
                                                    .dtype()
                                                    .is(py::dtype::of<Sample>())) {
            throw py::type_error("out must be a numpy array of the samples' type");
        }
        const auto array = py::reinterpret_borrow<py::array>(out);
        // The shape has to match in full: for samples of shape (n,) an out of shape (n, 1) is
        // refused although it holds as many values. C order matters because the core writes
        // through one plain pointer to interleaved frames.
        const bool fits =
            std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()) == shape &&
            (array.flags() & py::array::c_style) != 0 && array.writeable();
        if (!fits) {
            throw py::value_error("out must be a writable, C-ordered array of the samples' shape");
        }
        return py::reinterpret_borrow<py::array_t<Sample>>(out);
    }

    std::unique_ptr<Compressor> core_;
    std::mutex                  busy_;
    // Set after each process() or flush() call that succeeds and None before the first; a call
    // that fails leaves the earlier value in place.
    std::optional<double>       gainReductionDb_;
    int                         rateHz_             = 0; // sample_rate=, 0 when not given
    // Until a process() call has succeeded, these three give an empty flush() the shape (0, 2) and
    // the type float32.
    int                         lastChannels_       = 2;
    bool                        lastTwoDimensional_ = true;
    bool                        lastDouble_         = false;
};

// All Python arguments are turned into a plain request first, the file is then processed with the
// interpreter released, and the summary becomes a dict once it is held again.
py::dict ProcessFile(const py::object& input, const py::object& output, const py::object& machine,
                     const py::object& format, const py::object& rateMode,
                     const py::object& nativeRateFlag, const py::object& prerollMs,
                     const py::object& hostStartFlag, const py::object& key, const py::object& link,
                     const py::object& lookahead, const py::object& mix,
                     const py::object& removeAbandonedFlag, const py::kwargs& params) {
    const bool   nativeRate = FlagOf(nativeRateFlag, "native_rate");
    const bool   hostStart  = FlagOf(hostStartFlag, "host_start");
    const double preroll    = NumberOf(prerollMs, "preroll");
    // Only native_rate=True conflicts with a rate_mode. False is the default and cannot be told
    // from an argument left out, so it passes beside any mode.
    if (nativeRate && !rateMode.is_none()) {
        throw py::value_error("native_rate=True is rate_mode='as-is'; give one of them");
    }
    // Without a rate_mode the flag chooses: True gives as-is and False gives exact.
    const engine::RateMode mode =
        rateMode.is_none() ? nativeRate ? engine::RateMode::AsIs : engine::RateMode::Exact
                           : RateModeOf(TextOf(rateMode, "rate_mode"));
    std::shared_ptr<LoadedMachine> loaded = Load(machine);
    CheckKeywords(*loaded, params, "process_file", kProcessFileOptions);
    file_processing::ProcessRequest request;
    request.inputPath    = PathText(input);
    request.outputPath   = PathText(output);
    request.settings     = ParseSettings(*loaded, params);
    request.sampleFormat = format.is_none() ? std::string() : std::string(py::str(format));
    request.rateMode     = mode;
    request.hostStart    = hostStart;
    // Negated so that NaN is refused along with the negative numbers, since every comparison with
    // NaN is false.
    if (!(preroll >= 0.0)) {
        throw py::value_error("preroll must be a number of milliseconds, 0 or more");
    }
    request.prerollMs       = preroll;
    request.removeAbandoned = FlagOf(removeAbandonedFlag, "remove_abandoned");
    if (!key.is_none()) {
        request.keyPath = PathText(key);
    }
    // The request's own options are the base, so an option left at None keeps the value the
    // request was made with.
    request.sideChain = SideChainOptionsOf(link, lookahead, mix, request.sideChain);
    std::vector<std::string>         notes;
    std::vector<std::string>         warnings;
    // The observer is called while the interpreter is released, so it may only fill C++ vectors.
    // They become Python lists at the end, when the answer is built.
    file_processing::ProcessObserver observer{
        [&](const std::string& note) { notes.push_back(note); },
        [&](const std::string& warning) { warnings.push_back(warning); }};
    file_processing::ProcessResult  result;
    std::string                     error;
    file_processing::ProcessOutcome outcome;
    {
        py::gil_scoped_release released;
        outcome =
            file_processing::ProcessFile(loaded->Library(), request, observer, &result, &error);
    }
    // A wrong argument becomes ValueError; a failure or an interruption becomes OSError.
    // RaiseOsError never returns, so its cases need no break and do not run into one another.
    switch (outcome) {
    case file_processing::ProcessOutcome::Done:
        break;
    case file_processing::ProcessOutcome::BadUsage:
        throw py::value_error(error);
    case file_processing::ProcessOutcome::Failed:
        RaiseOsError(error + "; no output was written");
    case file_processing::ProcessOutcome::Interrupted:
        RaiseOsError("interrupted; no output was written");
    }
    const file_processing::RunSummary& summary = result.summary;
    py::dict                           answer;
    answer["duration"]         = summary.durationSeconds;
    answer["input_peak_dbfs"]  = summary.inputPeakDbfs;
    answer["input_rms_dbfs"]   = summary.inputRmsDbfs;
    answer["output_peak_dbfs"] = summary.outputPeakDbfs;
    answer["output_rms_dbfs"]  = summary.outputRmsDbfs;
    // The three keys are in the answer either way, with None when there is no gain reduction to
    // report, so a caller can read them without testing for their presence.
    if (summary.gainReduction) {
        answer["largest_gain_reduction_db"]         = summary.gainReduction->largestDb;
        answer["gain_reduction_95th_percentile_db"] = summary.gainReduction->percentile95Db;
        answer["mean_gain_reduction_db"]            = summary.gainReduction->meanCompressingDb;
    } else {
        answer["largest_gain_reduction_db"]         = py::none();
        answer["gain_reduction_95th_percentile_db"] = py::none();
        answer["mean_gain_reduction_db"]            = py::none();
    }
    answer["seconds"]         = summary.secondsTaken;
    answer["clipped_samples"] = result.clippedSamples;
    answer["sample_rate"]     = result.input.sampleRate;
    answer["channels"]        = result.input.channels;
    answer["frames"]          = result.input.frames;
    // The mode after the flag was applied, so native_rate=True is reported as the as-is mode.
    answer["rate_mode"]       = engine::RateModeName(mode);
    answer["notes"]           = notes;
    answer["warnings"]        = warnings;
    return answer;
}

// NAME=VALUE arguments split into the machine's and the detector's options (link, lookahead,
// mix, by any name `--set` takes for them): the machine's as given, the detector's as the
// keywords of Compressor and process_file with their values checked. TypeError for what is
// not a list of str, ValueError for a wrong value.
py::tuple DetectorSettings(const py::object& given) {
    // A str can be iterated too, so without this test "ratio=4" would be taken apart into single
    // characters, each treated as an argument.
    if (py::isinstance<py::str>(given) || !py::isinstance<py::iterable>(given)) {
        throw py::type_error("arguments is a list of NAME=VALUE str, not " + TypeName(given));
    }
    py::list                 machine;
    py::dict                 detector;
    // Filled only to have the values checked, then dropped. The caller gets the texts, which the
    // keywords of Compressor and process_file read again.
    engine::SideChainOptions checked;
    for (const py::handle item : given) {
        const std::string       argument = TextOf(item, "each of arguments");
        const std::size_t       equals   = argument.find('=');
        // The name ends at the first equals sign: "mix=50%" gives "mix" and "50%". An argument
        // without one goes to the machine's list unjudged, where the machine's parser can report
        // it.
        const host::ControlRow* row =
            equals == std::string::npos ? nullptr : host::HostRowNamed(argument.substr(0, equals));
        if (row == nullptr) {
            machine.append(argument);
            continue;
        }
        const std::string value = argument.substr(equals + 1);
        std::string       error;
        // The row was found already, so the name is known and the returned value is not needed;
        // only the error text tells whether the value was taken.
        engine::SetSideChainOption(row->machineName, value, &checked, &error);
        if (!error.empty()) {
            throw py::value_error(error);
        }
        // Stored under the one Python keyword whichever name was used, so when an option is given
        // twice the later value replaces the earlier.
        detector[row->pythonKeyword] = value;
    }
    return py::make_tuple(machine, detector);
}

// The list comes first and the keywords after it, and all go to the parser together. Keywords do
// not pass through CheckKeywords here, so an unknown name is reported in the parser's words.
py::dict ParseArguments(const py::object& given, const py::object& machine,
                        const py::kwargs& params) {
    std::vector<std::string> all;
    if (!given.is_none()) {
        if (py::isinstance<py::str>(given) || !py::isinstance<py::iterable>(given)) {
            throw py::type_error("arguments is a list of NAME=VALUE str, not " + TypeName(given));
        }
        for (const py::handle item : given) {
            all.push_back(TextOf(item, "each of arguments"));
        }
    }
    std::shared_ptr<LoadedMachine> loaded = Load(machine);
    for (const std::string& argument : SettingArguments(params)) {
        all.push_back(argument);
    }
    for (const std::string& argument : all) {
        // The detector's options are rows of the control table too, but no machine parameter:
        // say where they go rather than call them unknown.
        const host::ControlRow* row = host::HostRowNamed(argument.substr(0, argument.find('=')));
        // Keywords are checked along with the list, so parse_settings(mix=50) ends here too. An
        // argument without an equals sign is looked up as a whole name.
        if (row != nullptr) {
            throw py::value_error(std::string(row->machineName) +
                                  " is the detector's option, not a parameter of the machine: "
                                  "parse_settings gives the machine's raw values; give " +
                                  row->pythonKeyword + "= to Compressor, process or process_file");
        }
    }
    std::string error;
    // The empty base means that the settings are read over the machine's defaults, not over the
    // values of some Compressor.
    const auto  settings = loaded->ParseSettings(all, {}, &error);
    if (!settings) {
        throw py::value_error(error);
    }
    py::dict result;
    for (const host::ParameterSetting& setting : *settings) {
        // The index of a setting is its place in the machine's own parameter list, which gives the
        // short name. If a parameter occurs more than once, its last raw value stays in the dict.
        result[loaded->Description().parameterList[setting.index]->shortName] = setting.raw;
    }
    return result;
}

// The keywords, one line each from the control table: keyword, unit and meaning; the
// machine's parameters, or the host-side rows (the detector's options).
std::string KeywordLines(bool machine) {
    std::string lines;
    for (const host::ControlRow& row : host::ControlRows()) {
        // A row with a parameter belongs to the machine and one without to the host, so the two
        // calls with true and false together cover the table with no row listed twice.
        if (row.parameter.has_value() != machine) {
            continue;
        }
        std::string unit = row.unit;
        // A choice shows its labels in place of a unit, joined as "A | B | C", because those are
        // what a caller can write. The Q also gets a text of its own, as it can be given in two
        // forms.
        if (row.law == host::Law::Choice) {
            unit.clear();
            for (int i = 0; i < row.choiceCount; ++i) {
                unit += (i == 0 ? "" : " | ");
                unit += row.choices[static_cast<std::size_t>(i)].machineLabel;
            }
        } else if (row.law == host::Law::FilterQ) {
            unit = "Q, or 'Noct' for band-pass and notch";
        }
        lines += std::string("\n  ") + row.pythonKeyword + " (" + row.machineName + ", " + unit +
                 "): " + row.meaning;
    }
    return lines;
}

} // namespace

} // namespace trevo::python

PYBIND11_MODULE(_trevo, module) {
    using trevo::python::PyCompressor;
    module.doc() = "The trevo side-chain compressor machine, through its host driver";
    module.attr("MACHINE_RATE") = trevo::host::kMachineRateHz;

    // The parameter lines come from the control table when the module is loaded, so a row added
    // there shows up in help() with no change here. The text is static, so it outlives the call
    // that takes its c_str().
    static const std::string compressorDoc =
        "One machine, processing one stream of frames of 1 to 8 channels.\n\n"
        "The detector's options: link (linked, unlinked or mid-side), lookahead (0 to 20 ms, "
        "'5ms' or a number of ms) and mix (the compressed part, 0 to 100 %, '50%' or a number "
        "of percent); with one of them, a key in process() or more than two channels the "
        "stream runs on the side-chain path, its output aligned with its input and `latency` "
        "grown by the lookahead. They are set before a stream's first process() call (in "
        "set() too, after flush() or reset()); parameters reach the side-chain path's "
        "detector from the next frame it runs, as they reach the plain path's machine.\n\n"
        "Parameters are keyword arguments (any spelling `trevo --set` takes): a number is in "
        "the parameter's unit (ratio=4 is 4:1, attack=10 is 10 ms; a choice's index for "
        "f_type and bypass), a str is read as `trevo --set` reads it (\"-20dB\", \"2oct\"), "
        "and raw={\"Ratio\": 30} gives the machine's raw values:" +
        trevo::python::KeywordLines(true) +
        "\n\nThe detector's options:" + trevo::python::KeywordLines(false);
    // Only machine can be given by position. A keyword that matches none of the named arguments
    // goes into the kwargs, which is how the machine's parameters arrive; an option added here
    // also needs its name in kCompressorOptions.
    py::class_<PyCompressor>(module, "Compressor", compressorDoc.c_str())
        .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                      const py::object&, const py::object&, const py::object&, const py::kwargs&>(),
             py::arg("machine") = py::none(), py::kw_only(), py::arg("host_start") = false,
             py::arg("rate_mode") = "exact", py::arg("sample_rate") = py::none(),
             py::arg("link") = py::none(), py::arg("lookahead") = py::none(),
             py::arg("mix") = py::none())
        .def("__repr__", &PyCompressor::Repr)
        .def("set", &PyCompressor::Set,
             "Sets parameters by name, as numbers in their units or texts with units; raw "
             "values in raw={...}. On a running stream they apply from its next frame, except on "
             "the side-chain path (ValueError); link, lookahead and mix only before a stream's "
             "first process() call or after flush() or reset() (ValueError otherwise).")
        .def("parameters", &PyCompressor::Parameters,
             "Every parameter by short name: raw value, its value in its unit ('value', None for "
             "a choice) and the unit, the machine's text, long name, what the sound does; and "
             "Link, Lookahead (ms) and Mix (%) with no raw value.")
        .def("reset", &PyCompressor::Reset, "Starts the stream again, as a new Compressor does.")
        .def("process", &PyCompressor::Process, py::arg("samples"),
             py::arg("sample_rate") = py::none(), py::kw_only(), py::arg("key") = py::none(),
             py::arg("out") = py::none(),
             "The next frames of the stream, (frames,) or (frames, channels), float32 or float64, "
             "at sample_rate (the Compressor's, else 44100 Hz); returns the frames finished so "
             "far, of the same type: all of them where the machine runs at the signal's rate "
             "with no lookahead, else up to `latency` fewer (into the first frames of out=, "
             "which may be samples). key: the detector's signal instead of the samples, of "
             "their frames and rate, mono, stereo or (unlinked) of their channels; a stream "
             "that starts with a key takes one in every call until flush() or reset().")
        .def("flush", &PyCompressor::Flush,
             "The frames the stream still holds, so that its output is as long as its input; "
             "the next process() starts a new stream.")
        .def_property_readonly("latency", &PyCompressor::Latency,
                               "The frames process() may hold back at most: the lookahead's "
                               "frames, and more where the machine runs at another rate than "
                               "the signal's.")
        .def_property_readonly("rate_mode", &PyCompressor::RateMode, "exact, host-rate or as-is.")
        .def_property_readonly("gain_reduction_db", &PyCompressor::GainReductionDb,
                               "The largest gain reduction of the last process() call in dB "
                               "(makeup gain taken out; on the side-chain path of the "
                               "detector's frames it ran); None unless Bypass is Off.");

    // Only the two paths can be given by position. As with the constructor, names that match no
    // argument are collected as parameters of the machine, and kProcessFileOptions has to list
    // every option named here.
    module.def("process_file", &trevo::python::ProcessFile, py::arg("input"), py::arg("output"),
               py::kw_only(), py::arg("machine") = py::none(), py::arg("format") = py::none(),
               py::arg("rate_mode") = py::none(), py::arg("native_rate") = false,
               py::arg("preroll") = 0.0, py::arg("host_start") = false, py::arg("key") = py::none(),
               py::arg("link") = py::none(), py::arg("lookahead") = py::none(),
               py::arg("mix") = py::none(), py::arg("remove_abandoned") = true,
               "Processes an audio file as `trevo process` does; returns its summary. key: the "
               "detector's file; link: linked, unlinked or mid-side; lookahead: 0 to 20 ms "
               "('5ms' or a number of ms); mix: the compressed part, 0 to 100 % ('50%' or a "
               "number of percent); remove_abandoned=False leaves the temporary files that "
               "killed runs left beside OUT (a batch removes those of all its OUTs at once).");
    module.def(
        "_remove_abandoned_temporaries",
        [](const py::iterable& outputs) {
            std::vector<std::string> paths;
            for (const py::handle& output : outputs) {
                paths.push_back(
                    trevo::python::PathText(py::reinterpret_borrow<py::object>(output)));
            }
            // All paths have been copied out of the Python objects by now, so the folders are
            // searched without the interpreter. It is taken back when the lambda ends, before
            // pybind11 turns the returned paths into a Python list.
            py::gil_scoped_release released;
            return trevo::audio::RemoveAbandonedTemporaries(paths);
        },
        py::arg("outputs"),
        "Removes the temporary files beside the OUTs that runs which ended before finishing left "
        "(none that a live run holds), each folder listed once; returns their paths.");
    module.def("_detector_settings", &trevo::python::DetectorSettings, py::arg("arguments"),
               "NAME=VALUE arguments as (the machine's, {link/lookahead/mix: VALUE}).");
    // Both arguments may be left out: parse_settings(ratio=4) reads the keyword alone with the
    // installed machine, and a call with nothing at all hands the parser an empty list.
    module.def("parse_settings", &trevo::python::ParseArguments, py::arg("arguments") = py::none(),
               py::arg("machine") = py::none(),
               "NAME=VALUE arguments as `trevo --set` reads them, and keyword parameters as "
               "Compressor takes them, to raw values by short name.");
}
