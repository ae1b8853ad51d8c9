// The bundle through lilv's own tools, as a user meets it: lv2info reads the description,
// lv2apply processes a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine_session.h"
#include "host/parameter_units.h"
#include "tests/lv2/lv2_support.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// A fixed seed gives both programs the same input on each run; the key signals use the next seed
// so that they differ from the programme.
constexpr std::uint32_t kSeed = 7340033;

// The control ports' symbols, in port order.
const char* const kSymbols[] = {"filter_type", "cutoff", "q",     "threshold", "ratio",
                                "knee",        "attack", "decay", "makeup",    "mode"};

// What the tests need from one port section of the report. Types, properties and the designation
// are kept as the part of their URI after the '#', so they compare with short names such as
// "ControlPort".
struct Lv2InfoPort {
    std::vector<std::string>   types;
    std::string                symbol;
    std::string                name;
    std::string                designation;
    // A number the report does not give stays at -1.
    double                     minimum = -1, maximum = -1, defaultValue = -1;
    std::vector<std::string>   properties;
    std::map<int, std::string> scalePoints;
};

// A line of nothing but blanks gives an empty string, decided before the subtraction, which would
// make no sense without a first character. A carriage return is cut at the end too.
std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    const auto end   = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The "Port N:" sections of lv2info's report.
std::map<int, Lv2InfoPort> ParseLv2Info(const std::string& report) {
    std::map<int, Lv2InfoPort> ports;
    std::istringstream         lines(report);
    std::string                line;
    // The section being filled, null until the first port header, so that the lines about the
    // plug-in itself are passed over. It points into the map, whose entries stay in place when
    // more are added.
    Lv2InfoPort*               port = nullptr;
    // Kept from line to line, because a list goes on over lines that carry no key of their own.
    std::string                key;
    while (std::getline(lines, line)) {
        const std::string text = Trim(line);
        // For "Port 3:" the text from the sixth character is "3:", and stoi stops at the colon,
        // giving 3.
        if (text.rfind("Port ", 0) == 0 && text.back() == ':') {
            port = &ports[std::stoi(text.substr(5))];
            // Forgetting the key keeps the first lines of this section from joining a list of the
            // port before.
            key.clear();
            continue;
        }
        if (port == nullptr || text.empty()) {
            continue;
        }
        std::string value = text;
        // A colon ends a key unless the line is a list item: a URI, which has a colon after its
        // scheme, or a scale point, which has an equals sign and may have a colon in its label.
        // Such lines keep the last key and are taken whole as its next value.
        if (const auto colon = text.find(':'); colon != std::string::npos &&
                                               text.find("http") != 0 &&
                                               text.find('=') == std::string::npos) {
            key   = text.substr(0, colon);
            value = Trim(text.substr(colon + 1));
        }
        if (key == "Type" && !value.empty()) {
            // Without a '#', rfind gives npos, and npos + 1 wraps to 0, so the whole value is
            // kept.
            port->types.push_back(value.substr(value.rfind('#') + 1));
        } else if (key == "Properties" && !value.empty()) {
            port->properties.push_back(value.substr(value.rfind('#') + 1));
        } else if (key == "Scale Points" && value.find(" = \"") != std::string::npos) {
            // In 4 = "None" the separator starts at 1 and is four characters long with its opening
            // quote. The label therefore starts at 5, and its length is 10 - 1 - 5 = 4, which
            // leaves out the closing quote.
            const auto equals = value.find(" = \"");
            port->scalePoints[std::stoi(value.substr(0, equals))] =
                value.substr(equals + 4, value.size() - equals - 5);
        } else if (key == "Designation") {
            port->designation = value.substr(value.rfind('#') + 1);
        } else if (key == "Symbol") {
            port->symbol = value;
        } else if (key == "Name") {
            port->name = value;
        } else if (key == "Minimum") {
            port->minimum = std::stod(value);
        } else if (key == "Maximum") {
            port->maximum = std::stod(value);
        } else if (key == "Default") {
            port->defaultValue = std::stod(value);
        }
    }
    return ports;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The number at the start of a machine text ("-20.0 dB" is -20).
double TextNumber(const std::optional<std::string>& text) {
    // NAN for a missing text makes EXPECT_NEAR fail, as no comparison with it holds. The test then
    // reports the port rather than throwing on an empty optional.
    return text ? std::stod(*text) : NAN;
}

// Runs lilv's programs as child processes. The stereo Apply writes a WAV, hands over to the Apply
// that builds the command line, and reads the result back; tests with files of their own call the
// second one directly.
class Lv2Tools : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path stands for a program that was not found. Skipping in SetUp also keeps the
        // test's body from running.
        if (*Lv2InfoProgram() == '\0' || *Lv2ApplyProgram() == '\0') {
            GTEST_SKIP() << "lilv-utils (lv2info, lv2apply) is not installed";
        }
    }

    // lv2apply with the plug-in `uri` on `in`, controls given by symbol.
    void Apply(const std::string& uri, const std::string& in, const std::string& out,
               const std::vector<std::pair<std::string, float>>& controls) {
        // The quotes keep a path with spaces in one piece for the shell.
        std::string command = std::string(Lv2ApplyProgram()) + " -i '" + in + "' -o '" + out + "'";
        for (const auto& [symbol, value] : controls) {
            char number[32];
            // Nine significant digits are enough for a float to read back as the same float, so
            // the plug-in gets the very value of the test. Fewer could move a value to the other
            // side of a step.
            std::snprintf(number, sizeof(number), "%.9g", value);
            command += " -c " + symbol + " " + number;
        }
        command += " " + uri;
        EXPECT_EQ(RunLv2Tool(command), 0) << command;
    }

    // lv2apply with the stereo plug-in on `input` at `rateHz`.
    StereoSignal Apply(const StereoSignal& input, int rateHz, const ControlValues& values) {
        const std::string folder = TestFolder();
        const std::string in     = folder + "in.wav";
        // The number keeps a second run in the same test from overwriting the first one's output;
        // the input file is written anew each time.
        const std::string out    = folder + "out-" + std::to_string(runs_++) + ".wav";
        WriteWav(in, input, rateHz);
        Apply(StereoUri(), in, out, Controls(values));
        int                rate   = 0;
        const StereoSignal output = ReadWav(out, &rate);
        // The plug-in must not change the rate, or the samples would no longer line up in time
        // with the input.
        EXPECT_EQ(rate, rateHz);
        return output;
    }

    // Pairs values with symbols by position, so the values have to be in port order, the order of
    // kSymbols.
    static std::vector<std::pair<std::string, float>> Controls(const ControlValues& values) {
        std::vector<std::pair<std::string, float>> controls;
        for (int i = 0; i < kControlCount; ++i) {
            controls.emplace_back(kSymbols[i], values[static_cast<std::size_t>(i)]);
        }
        return controls;
    }

    // Starts at 0 in each test, since GoogleTest makes a new fixture object for each one.
    int runs_ = 0;
};

// Compares lv2info's report with the machine itself: the defaults and the ends of the ranges are
// worked out from its own texts and laws, so a description that drifts from the machine fails
// here.
TEST_F(Lv2Tools, Lv2InfoShowsBothPluginsInPhysicalUnitsWithTheMachinesDefaults) {
    host::MachineSession session(MachineLibrary());
    // The defaults in their units: from the machine's own texts where they say it, from the
    // knee's and Q's laws where the text does not ("6.0 dB" is a knee 104.2 dB wide).
    const double                     defaults[] = {1.0,
                                                   TextNumber(session.Text(1, 0)),
                                                   host::FilterQ(0, 49),
                                                   TextNumber(session.Text(3, 128)),
                                                   TextNumber(session.Text(4, 15)),
                                                   host::KneeWidthDb(60),
                                                   TextNumber(session.Text(6, 400)),
                                                   TextNumber(session.Text(7, 2000)),
                                                   TextNumber(session.Text(8, 0)),
                                                   0.0};
    // In port order, like the symbols and the defaults, as one index runs through all three.
    const char* const                names[]    = {"Side-Chain Filter",
                                                   "Side-Chain Frequency",
                                                   "Side-Chain Q",
                                                   "Threshold",
                                                   "Ratio",
                                                   "Knee Width",
                                                   "Attack",
                                                   "Decay",
                                                   "Makeup Gain",
                                                   "Mode"};
    const std::map<int, std::string> filters    = {
           {0, "Low-pass"}, {1, "High-pass"}, {2, "Band-pass"}, {3, "Notch"}, {4, "None"}};
    // The plug-in's own numbering, not the machine's raw Bypass: there 1 is the compressing
    // setting and 0 the envelope, here 0 compresses and 1 listens.
    const std::map<int, std::string> modes = {
        {0, "Compress"}, {1, "Listen to side chain"}, {2, "Pass through"}};

    for (const auto& [uri, channels] :
         {std::pair<const char*, int>{StereoUri(), 2}, {MonoUri(), 1}}) {
        SCOPED_TRACE(uri);
        std::string report;
        // Without a report nothing below could be parsed, so the test ends here.
        ASSERT_EQ(RunLv2Tool(std::string(Lv2InfoProgram()) + " " + uri, &report), 0);
        const std::map<int, Lv2InfoPort> ports = ParseLv2Info(report);
        // An exact count finds a port added to the description but not to the tables, and must
        // hold before the look-ups by index below.
        ASSERT_EQ(ports.size(), (channels == 2 ? StereoPorts() : MonoPorts()).count) << report;
        EXPECT_NE(report.find("Author:            trevo developers"), std::string::npos) << report;
        for (int i = 0; i < kControlCount; ++i) {
            const Lv2InfoPort& port = ports.at(i);
            SCOPED_TRACE(kSymbols[i]);
            EXPECT_TRUE(Has(port.types, "ControlPort") && Has(port.types, "InputPort"));
            EXPECT_EQ(port.symbol, kSymbols[i]);
            EXPECT_EQ(port.name, names[i]);
            // Rounding to two decimals moves a figure by at most 0.005, which is the tolerance.
            EXPECT_NEAR(port.defaultValue, defaults[i], 0.005) << "the texts have two decimals";
            EXPECT_LE(port.minimum, port.defaultValue);
            EXPECT_GE(port.maximum, port.defaultValue);
        }
        EXPECT_EQ(ports.at(kFilterTypePort).scalePoints, filters);
        EXPECT_EQ(ports.at(kModePort).scalePoints, modes);
        for (int i : {kCutoffPort, kQPort, kRatioPort, kAttackPort, kDecayPort}) {
            EXPECT_TRUE(Has(ports.at(i).properties, "logarithmic")) << kSymbols[i];
        }
        // The ranges at 44100 Hz: the machine's own ends in their units.
        EXPECT_NEAR(ports.at(kThresholdPort).minimum, TextNumber(session.Text(3, 0)), 1e-6);
        EXPECT_NEAR(ports.at(kRatioPort).maximum, TextNumber(session.Text(4, 240)), 1e-6);
        // The range starts at raw 1, a tenth of a millisecond, because raw 0 is the parameter
        // block's marker for an unchanged time.
        EXPECT_NEAR(ports.at(kAttackPort).minimum, TextNumber(session.Text(6, 1)), 1e-6);
        EXPECT_NEAR(ports.at(kDecayPort).maximum, TextNumber(session.Text(7, 15000)), 1e-6);
        // Taken from the law, not from the machine's text, which gives the knee in a figure other
        // than its width.
        EXPECT_NEAR(ports.at(kKneePort).maximum, host::KneeWidthDb(200), 1e-3);

        const Lv2InfoPort& enabled = ports.at(kEnabledPort);
        EXPECT_EQ(enabled.symbol, "enabled");
        EXPECT_EQ(enabled.designation, "enabled");
        EXPECT_TRUE(Has(enabled.properties, "toggled"));
        EXPECT_EQ(enabled.defaultValue, 1.0);
        const Lv2InfoPort& meter = ports.at(kGainReductionPort);
        EXPECT_TRUE(Has(meter.types, "ControlPort") && Has(meter.types, "OutputPort"));
        EXPECT_EQ(meter.symbol, "gain_reduction");
        EXPECT_EQ(meter.minimum, 0.0);
        EXPECT_EQ(meter.maximum, 24.0) << "1 dB visible on a generic meter";
        // Where the level ports lie depends on how many audio ports the plug-in has, hence the
        // channel count.
        for (std::uint32_t port : {LevelInPort(channels), LevelOutPort(channels)}) {
            const Lv2InfoPort& level = ports.at(static_cast<int>(port));
            SCOPED_TRACE(level.symbol);
            EXPECT_TRUE(Has(level.types, "ControlPort") && Has(level.types, "OutputPort"));
            EXPECT_TRUE(Has(level.properties, "connectionOptional"));
            // The default is also the lowest value, so a meter that has had no signal rests at its
            // floor.
            EXPECT_EQ(level.minimum, -90.0);
            EXPECT_EQ(level.defaultValue, -90.0);
        }
        EXPECT_EQ(ports.at(static_cast<int>(LevelInPort(channels))).symbol, "level_in");
        EXPECT_EQ(ports.at(static_cast<int>(LevelOutPort(channels))).symbol, "level_out");
        const std::vector<std::string> audio =
            channels == 2 ? std::vector<std::string>{"in_l", "in_r", "out_l", "out_r"}
                          : std::vector<std::string>{"in", "out"};
        // Inputs come before outputs: in stereo offsets 0 and 1 are inputs and 2 and 3 outputs, in
        // mono 0 is the input and 1 the output.
        for (int i = 0; i < 2 * channels; ++i) {
            const Lv2InfoPort& port = ports.at(kFirstAudioPort + i);
            EXPECT_TRUE(Has(port.types, "AudioPort")) << i;
            EXPECT_TRUE(Has(port.types, i < channels ? "InputPort" : "OutputPort")) << i;
            EXPECT_EQ(port.symbol, audio[static_cast<std::size_t>(i)]);
        }
    }
    // Ports added since a release are appended and optional, under the next even minor
    // version, so that hosts load saved sessions unchanged.
    std::ifstream      description(BundleDir() + "/trevo.ttl");
    std::ostringstream text;
    text << description.rdbuf();
    // Counts the version line in the bundle's description, moving on one character after each
    // find. The text is matched with its exact spacing, and a new minor version has to be entered
    // in both searches.
    std::size_t versions = 0;
    for (std::size_t at = text.str().find("lv2:minorVersion 6 ;"); at != std::string::npos;
         at             = text.str().find("lv2:minorVersion 6 ;", at + 1)) {
        ++versions;
    }
    // Three, though the loop above looks at two: the side-chain plug-in is described in the same
    // file.
    EXPECT_EQ(versions, 3u) << "one for each plug-in";
}

// Goes through all three plug-ins by their port tables, so the differing indices come from the
// table and one body checks them all.
TEST_F(Lv2Tools, Lv2InfoShowsTheKeyTheDetectorsControlsAndTheLatencyAfterTheMeters) {
    const std::map<int, std::string> links = {{0, "Linked"}, {1, "Unlinked"}, {2, "Mid/Side"}};
    for (const PluginPorts* plugin : {&StereoPorts(), &MonoPorts(), &SideChainPorts()}) {
        SCOPED_TRACE(plugin->uri);
        std::string report;
        ASSERT_EQ(RunLv2Tool(std::string(Lv2InfoProgram()) + " " + plugin->uri, &report), 0);
        const std::map<int, Lv2InfoPort> ports = ParseLv2Info(report);
        // The look-ups below use at(), which throws for a port that is not there; a wrong count
        // ends the test first, with the report printed.
        ASSERT_EQ(ports.size(), plugin->count) << report;
        // What a host reads to compensate the delay.
        EXPECT_NE(report.find("Has latency:       yes, reported by port " +
                              std::to_string(plugin->latency) + "\n"),
                  std::string::npos)
            << report;
        struct Expected {
            std::uint32_t index;
            const char*   symbol;
            double        minimum, maximum, defaultValue;
        };
        // Lookahead is in milliseconds and mix in percent. At these defaults nothing is delayed
        // and the output is wholly the compressed signal.
        std::vector<Expected> controls = {{plugin->lookahead, "lookahead", 0, 20, 0},
                                          {plugin->mix, "mix", 0, 100, 100}};
        if (plugin->channels == 2) {
            // Linking needs two channels, so the mono plug-in has no such port and its table must
            // say so with kNoPort.
            controls.insert(controls.begin(), {plugin->link, "link", 0, 2, 0});
            EXPECT_EQ(ports.at(static_cast<int>(plugin->link)).scalePoints, links);
            EXPECT_TRUE(Has(ports.at(static_cast<int>(plugin->link)).properties, "enumeration"));
        } else {
            EXPECT_EQ(plugin->link, kNoPort);
        }
        for (const Expected& control : controls) {
            const Lv2InfoPort& port = ports.at(static_cast<int>(control.index));
            SCOPED_TRACE(control.symbol);
            EXPECT_EQ(port.symbol, control.symbol);
            EXPECT_TRUE(Has(port.types, "ControlPort") && Has(port.types, "InputPort"));
            EXPECT_EQ(port.minimum, control.minimum);
            EXPECT_EQ(port.maximum, control.maximum);
            EXPECT_EQ(port.defaultValue, control.defaultValue);
            EXPECT_TRUE(Has(port.properties, "connectionOptional")) << "sessions load unchanged";
        }
        const Lv2InfoPort& latency = ports.at(static_cast<int>(plugin->latency));
        EXPECT_EQ(latency.symbol, "latency");
        EXPECT_TRUE(Has(latency.types, "ControlPort") && Has(latency.types, "OutputPort"));
        EXPECT_TRUE(Has(latency.properties, "reportsLatency"));
        EXPECT_EQ(latency.designation, "latency");
        EXPECT_TRUE(Has(latency.properties, "connectionOptional"));

        // The audio: the program's inputs, the key's (side-chain inputs), the outputs.
        std::map<int, std::string> audio;
        // Puts each audio port into a short phrase, "key_l key in" for a left key input. One
        // comparison of the maps then checks index, symbol, role and direction, and also that
        // there is no further audio port.
        for (const auto& [index, port] : ports) {
            if (Has(port.types, "AudioPort")) {
                audio[index] = port.symbol + (Has(port.properties, "isSideChain") ? " key" : "") +
                               (Has(port.types, "InputPort") ? " in" : " out");
            }
        }
        // The key's two inputs sit between the programme's inputs and the outputs, so the outputs
        // start at 16 there instead of 14.
        const std::map<int, std::string> expected =
            plugin->channels == 1 ? std::map<int, std::string>{{12, "in in"}, {13, "out out"}}
            : plugin->key == kNoPort
                ? std::map<int, std::string>{{12, "in_l in"},
                                             {13, "in_r in"},
                                             {14, "out_l out"},
                                             {15, "out_r out"}}
                : std::map<int, std::string>{{12, "in_l in"},      {13, "in_r in"},
                                             {14, "key_l key in"}, {15, "key_r key in"},
                                             {16, "out_l out"},    {17, "out_r out"}};
        EXPECT_EQ(audio, expected);
    }
}

// The same physical values for lv2apply and for `trevo process`, which starts as after a long
// silence as every activation of the plug-in does.
struct PhysicalSetting {
    const char*              name;
    // In port order and in the plug-in's units.
    ControlValues            controls;
    // One "name=value" for each --set. Parameters left out stay at the machine's defaults, so the
    // controls have to hold those defaults in their place.
    std::vector<std::string> trevoSets;
};

// Six decimals keep the printed bandwidth close enough to the computed one to choose the same F Q
// step.
std::string Decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

// Band-pass and notch: a Q for the plug-in, the same band in octaves for trevo.
const double kBandOctaves = host::BandwidthOctaves(0, 30);
// Both figures come from raw F Q 30 at the lowest cutoff entry, so the two programs are given one
// band in two notations.
const double kBandQ       = host::QOfBandwidth(kBandOctaves);

// Other tests take entries by position, the hard knee at 1 and the notch at 3, so new entries
// belong at the end. The first has no sets at all and thereby checks the plug-in's defaults
// against those of the command line.
const PhysicalSetting kPhysicalSettings[] = {
    {"Defaults", {1, 30.79f, 0.3777f, 0, 2.5f, 104.2f, 40, 200, 0, kCompress}, {}},
    {"LowPassHardKnee",
     {0, 1000, 0.7f, -24, 7, 0, 0.5f, 30, 6, kCompress},
     {"F Type=12dB lp", "F Cut=1000Hz", "F Q=0.7", "Treshold=-24dB", "Ratio=7:1", "Knee=0dB",
      "Attack=0.5ms", "Decay=30ms", "Gain=6dB", "Bypass=Off"}},
    {"SoftKneeBandPass",
     {2, 2300, static_cast<float>(kBandQ), -20, 4, 6, 10, 300, 0, kCompress},
     {"F Type=12dB bp", "F Cut=2.3kHz", "F Q=" + Decimal(kBandOctaves) + "oct", "Treshold=-20dB",
      "Ratio=4:1", "Knee=6dB", "Attack=10ms", "Decay=300ms", "Bypass=Off"}},
    {"ListenToTheNotch",
     {3, 5000, static_cast<float>(kBandQ), -30, 3, 17.4f, 40, 200, 0, kListen},
     {"F Type=12dB notch", "F Cut=5kHz", "F Q=" + Decimal(kBandOctaves) + "oct", "Treshold=-30dB",
      "Ratio=3:1", "Knee=17.4dB", "Attack=40ms", "Decay=200ms", "Bypass=Envelope"}},
};

// Each setting runs in stereo and in mono, the mono file being the left channel of the same
// signal, and the two programs' files must agree in each sample, with no tolerance.
TEST_F(Lv2Tools, Lv2ApplyWithPhysicalValuesGivesWhatTrevoProcessGivesBitForBit) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    const StereoSignal stereo = TestSignal(20000, kSeed);
    for (const PhysicalSetting& setting : kPhysicalSettings) {
        SCOPED_TRACE(setting.name);
        const std::string folder = TestFolder();
        for (int channels : {2, 1}) {
            const std::string in     = folder + "in" + std::to_string(channels) + ".wav";
            const std::string cliOut = folder + "cli" + std::to_string(channels) + ".wav";
            const std::string lv2Out = folder + "lv2" + std::to_string(channels) + ".wav";
            if (channels == 2) {
                WriteWav(in, stereo, 44100);
            } else {
                WriteMonoWav(in, stereo.left, 44100);
            }
            std::string command = std::string(TREVO_CLI_PROGRAM) + " --machine '" +
                                  TREVO_MACHINE_PATH + "' process '" + in + "' '" + cliOut +
                                  "' --no-progress";
            for (const std::string& set : setting.trevoSets) {
                // Quoted because the names contain spaces, as in "F Type".
                command += " --set '" + set + "'";
            }
            // If the command line fails there is no file to compare, so the test stops and shows
            // the command.
            ASSERT_EQ(RunLv2Tool(command + " >/dev/null"), 0) << command;
            Apply(channels == 2 ? StereoUri() : MonoUri(), in, lv2Out, Controls(setting.controls));
            if (channels == 2) {
                const StereoSignal lv2 = ReadWav(lv2Out);
                EXPECT_TRUE(lv2 == ReadWav(cliOut)) << "stereo";
                // Two programs that both passed the input through would agree as well; this makes
                // sure that something was processed.
                EXPECT_FALSE(lv2 == stereo);
            } else {
                const std::vector<float> lv2 = ReadMonoWav(lv2Out);
                EXPECT_TRUE(lv2 == ReadMonoWav(cliOut)) << "mono";
                EXPECT_FALSE(lv2 == stereo.left);
            }
        }
    }
}

// The detector's controls and the key through lilv's lv2apply against `trevo process` with the
// same options: the plug-in's output is the file path's, late by the latency it reports.
struct DetectorCase {
    const char*              name;
    const PluginPorts*       plugin;
    // The values for the plug-in's ports. The options below must say the same in trevo's words, or
    // the two outputs cannot match.
    float                    link, lookaheadMs, mixPercent;
    std::vector<std::string> trevoOptions;
};

// The first case gives trevo no options and so relies on its defaults being linked, no lookahead
// and full mix. The mono case names a link that is never sent, as its plug-in has no such port.
const DetectorCase kDetectorCases[] = {
    {"SideChainLinked", &SideChainPorts(), kLinked, 0, 100, {}},
    {"SideChainUnlinkedHalfMix",
     &SideChainPorts(),
     kUnlinked,
     0,
     50,
     {"--link unlinked", "--mix 50%"}},
    {"SideChainMidSideLookahead5ms",
     &SideChainPorts(),
     kMidSide,
     5,
     100,
     {"--link mid-side", "--lookahead 5ms"}},
    {"StereoUnlinkedLookahead5msMix40",
     &StereoPorts(),
     kUnlinked,
     5,
     40,
     {"--link unlinked", "--lookahead 5ms", "--mix 40%"}},
    {"MonoLookahead20msMix70", &MonoPorts(), kLinked, 20, 70, {"--lookahead 20ms", "--mix 70%"}},
};

// The command line takes the key as a file of its own and writes its output undelayed, whereas the
// plug-in gets the key as further channels and delays by its lookahead. The comparison therefore
// shifts one against the other.
TEST_F(Lv2Tools, Lv2ApplyWithAKeyLinkLookaheadAndMixGivesTrevoProcessLateByTheLatency) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    constexpr std::size_t  kFrames = 20000;
    const PhysicalSetting& hard    = kPhysicalSettings[1];
    const StereoSignal     stereo  = TestSignal(kFrames, kSeed);
    // The key: another signal, digitally silent between two phrases.
    StereoSignal key = TestSignal(kFrames, kSeed + 1);
    // 3000 frames are 68 ms at 44100 Hz, more than twice the setting's 30 ms decay, so the gain
    // has time to recover before the key returns.
    for (std::size_t i = 6000; i < 9000; ++i) {
        key.left[i] = key.right[i] = 0.0f;
    }
    const std::string folder = TestFolder();
    WriteWav(folder + "in2.wav", stereo, 44100);
    WriteMonoWav(folder + "in1.wav", stereo.left, 44100);
    WriteWav(folder + "key.wav", key, 44100);
    // lv2apply gives a plug-in's audio inputs the file's channels in port order.
    WriteChannelsWav(folder + "in-and-key.wav", {&stereo, &key}, 44100);
    for (const DetectorCase& test : kDetectorCases) {
        SCOPED_TRACE(test.name);
        // The port table decides whether there is a key, so that the command line and lv2apply are
        // treated alike.
        const bool        keyed  = test.plugin->key != kNoPort;
        const int         ch     = test.plugin->channels;
        const std::string in     = folder + "in" + std::to_string(ch) + ".wav";
        const std::string cliOut = folder + test.name + "-cli.wav";
        const std::string lv2Out = folder + test.name + "-lv2.wav";
        std::string command = std::string(TREVO_CLI_PROGRAM) + " --machine '" + TREVO_MACHINE_PATH +
                              "' process '" + in + "' '" + cliOut + "' --no-progress";
        for (const std::string& set : hard.trevoSets) {
            command += " --set '" + set + "'";
        }
        for (const std::string& option : test.trevoOptions) {
            command += " " + option;
        }
        if (keyed) {
            command += " --key '" + folder + "key.wav'";
        }
        ASSERT_EQ(RunLv2Tool(command + " >/dev/null"), 0) << command;
        std::vector<std::pair<std::string, float>> controls = Controls(hard.controls);
        // The mono plug-in has no link port, so none is named to lv2apply.
        if (test.plugin->link != kNoPort) {
            controls.emplace_back("link", test.link);
        }
        controls.emplace_back("lookahead", test.lookaheadMs);
        controls.emplace_back("mix", test.mixPercent);
        Apply(test.plugin->uri, keyed ? folder + "in-and-key.wav" : in, lv2Out, controls);

        // The latency in whole frames, halves rounded up: 5 ms is 220.5 frames and becomes 221, 20
        // ms is 882. A plug-in that rounded the other way would be one frame off and fail.
        const auto latency = static_cast<std::size_t>(std::lround(test.lookaheadMs * 44.1));
        // Checks one channel: first silence for the length of the latency, then trevo's samples
        // from their beginning. Both files have the same length, so trevo's last frames, 221 of
        // them at 5 ms, have no counterpart and are not compared. With no latency the silent part
        // is empty and passes.
        const auto late = [latency](const std::vector<float>& lv2, const std::vector<float>& cli) {
            EXPECT_EQ(lv2.size(), cli.size());
            EXPECT_TRUE(std::all_of(lv2.begin(), lv2.begin() + latency, [](float sample) {
                return sample == 0.0f;
            })) << "before the latency the delayed silence";
            EXPECT_TRUE(std::equal(lv2.begin() + latency, lv2.end(), cli.begin()))
                << "the plug-in's output, " << latency << " frames late, is trevo's";
        };
        if (ch == 2) {
            const StereoSignal lv2 = ReadWav(lv2Out);
            const StereoSignal cli = ReadWav(cliOut);
            late(lv2.left, cli.left);
            late(lv2.right, cli.right);
            // Checking trevo's output is enough, as the plug-in's has just been matched to it.
            EXPECT_FALSE(cli == stereo);
        } else {
            late(ReadMonoWav(lv2Out), ReadMonoWav(cliOut));
        }
    }
}

// Listening on the side-chain plug-in and `trevo process --key ... --set Bypass=Envelope`:
// the filtered key, the link, lookahead and mix set aside alike, not delayed.
TEST_F(Lv2Tools, Lv2ApplyListeningToTheKeyGivesWhatTrevoProcessGives) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    constexpr std::size_t  kFrames = 20000;
    const PhysicalSetting& listen  = kPhysicalSettings[3];
    const StereoSignal     stereo  = TestSignal(kFrames, kSeed);
    const StereoSignal     key     = TestSignal(kFrames, kSeed + 1);
    const std::string      folder  = TestFolder();
    WriteWav(folder + "in.wav", stereo, 44100);
    WriteWav(folder + "key.wav", key, 44100);
    WriteChannelsWav(folder + "in-and-key.wav", {&stereo, &key}, 44100);
    // Link, lookahead and mix are set to values that would change a compressed output, and
    // lv2apply gets the same ones below, so the test shows that they have no effect while
    // listening.
    std::string command = std::string(TREVO_CLI_PROGRAM) + " --machine '" + TREVO_MACHINE_PATH +
                          "' process '" + folder + "in.wav' '" + folder +
                          "cli.wav' --no-progress --key '" + folder +
                          "key.wav' --link unlinked --lookahead 5ms --mix 40%";
    for (const std::string& set : listen.trevoSets) {
        command += " --set '" + set + "'";
    }
    ASSERT_EQ(RunLv2Tool(command + " >/dev/null 2>&1"), 0) << command;
    std::vector<std::pair<std::string, float>> controls = Controls(listen.controls);
    controls.emplace_back("link", kUnlinked);
    controls.emplace_back("lookahead", 5.0f);
    controls.emplace_back("mix", 40.0f);
    Apply(SideChainPorts().uri, folder + "in-and-key.wav", folder + "lv2.wav", controls);
    const StereoSignal lv2 = ReadWav(folder + "lv2.wav");
    const StereoSignal cli = ReadWav(folder + "cli.wav");
    // Compared from the first frame on: the 5 ms of lookahead, 221 frames late when compressing,
    // must not show here.
    EXPECT_TRUE(lv2 == cli);
    EXPECT_FALSE(cli == stereo);
    // The output must not be the plain key either, or the notch would not have been applied.
    EXPECT_FALSE(cli == key);
}

// A value halfway between two of the machine's steps, as the plug-in and `trevo process` are
// given it: both must take the same step (the one past the value), or a session made in a DAW
// and its settings on the command line sound different.
struct Tie {
    const char* name;
    // Also the index into the list of sets for trevo, which is in the same order.
    Port        port;
    double      value;
    const char* unit; // as `trevo --set` takes it
};

// Halfway in the physical unit, not in raw steps: knee widths and cutoffs are not evenly spaced,
// and this is the point equally far from both neighbours.
double Midpoint(double a, double b) {
    return (a + b) / 2.0;
}

// The threshold moves in steps of 0.5 dB, so -20.25 lies between -20.5 and -20.0; the ratio moves
// by 0.1, so 2.25 lies between 2.2 and 2.3. A decimal such as 4.05 has no exact binary form, so
// the plug-in's float and trevo's text differ slightly and must still end on the same step.
const Tie kTies[] = {
    {"Threshold-20.25", kThresholdPort, -20.25, "dB"},
    {"Threshold-20.75", kThresholdPort, -20.75, "dB"},
    {"Threshold-31.25", kThresholdPort, -31.25, "dB"},
    {"Ratio2.25", kRatioPort, 2.25, ":1"},
    {"Ratio4.05", kRatioPort, 4.05, ":1"},
    {"Attack1.25", kAttackPort, 1.25, "ms"},
    {"Decay99.25", kDecayPort, 99.25, "ms"},
    {"Gain11.5", kMakeupPort, 11.5, "dB"},
    {"KneeBetween59And60", kKneePort, Midpoint(host::KneeWidthDb(59), host::KneeWidthDb(60)), "dB"},
    {"CutoffBetween39And40", kCutoffPort, Midpoint(host::CutoffHz(39), host::CutoffHz(40)), "Hz"},
};

// Each tie replaces one control of a common base in both forms, the plug-in's array and trevo's
// list. If the two programs took different steps, the outputs would differ.
TEST_F(Lv2Tools, Lv2ApplyAndTrevoProcessTakeTheSameStepAtATie) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    // Hard compression of a low-passed side chain, so that each step sounds different.
    const ControlValues base = {0, 1000, 0.7f, -24, 7, 0, 0.5f, 30, 0, kCompress};
    // The same for `trevo process`, in port order; the tie's control is given its value.
    const std::vector<std::pair<std::string, std::string>> baseSets = {
        {"F Type", "12dB lp"}, {"F Cut", "1000Hz"}, {"F Q", "0.7"},      {"Treshold", "-24dB"},
        {"Ratio", "7:1"},      {"Knee", "0dB"},     {"Attack", "0.5ms"}, {"Decay", "30ms"},
        {"Gain", "0dB"},       {"Bypass", "Off"}};
    const StereoSignal stereo = TestSignal(20000, kSeed);
    const std::string  folder = TestFolder();
    const std::string  in     = folder + "in.wav";
    WriteWav(in, stereo, 44100);
    for (const Tie& tie : kTies) {
        SCOPED_TRACE(tie.name);
        char number[32];
        // The text is made from the double, while the plug-in gets the value rounded to a float;
        // that is the difference a DAW and a typed command would also have.
        std::snprintf(number, sizeof(number), "%.9g", tie.value);
        ControlValues controls                                = base;
        controls[tie.port]                                    = static_cast<float>(tie.value);
        std::vector<std::pair<std::string, std::string>> sets = baseSets;
        // The number and its unit are joined without a space, as in "-20.25dB" or "2.25:1".
        sets[tie.port].second                                 = std::string(number) + tie.unit;
        const std::string cliOut                              = folder + "cli-" + tie.name + ".wav";
        const std::string lv2Out                              = folder + "lv2-" + tie.name + ".wav";
        std::string command = std::string(TREVO_CLI_PROGRAM) + " --machine '" + TREVO_MACHINE_PATH +
                              "' process '" + in + "' '" + cliOut + "' --no-progress";
        for (const auto& [name, value] : sets) {
            command += " --set '" + name + "=" + value + "'";
        }
        ASSERT_EQ(RunLv2Tool(command + " >/dev/null"), 0) << command;
        Apply(StereoUri(), in, lv2Out, Controls(controls));
        EXPECT_TRUE(ReadWav(lv2Out) == ReadWav(cliOut)) << command;
    }
}

// The second setting differs from the first in threshold and ratio alone, so a difference in the
// output shows that these values reached the plug-in.
TEST_F(Lv2Tools, Lv2ApplyTakesNewControlValuesOnEachRun) {
    const StereoSignal  input = TestSignal(12000, kSeed);
    const ControlValues soft  = {1, 43, 0.5f, -9, 2, 10, 10, 100, 0, kCompress};
    ControlValues       hard  = soft;
    hard[kThresholdPort]      = -34;
    hard[kRatioPort]          = 21;
    const StereoSignal first  = Apply(input, 44100, soft);
    const StereoSignal second = Apply(input, 44100, hard);
    EXPECT_FALSE(first == second);
    EXPECT_FALSE(first == input);
}

TEST_F(Lv2Tools, Lv2ApplyAt48kHzGivesWhatTrevoProcessGivesInTheHostRateMode) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    // The plug-in takes physical values at the host's rate; trevo process --rate-mode
    // host-rate takes the machine's steps at 44.1 kHz and keeps their physical values at the
    // file's rate: the same values give the same steps at 48 kHz (cutoff entry 39 and F Q 49
    // given as raw values, their frequency and Q to the plug-in).
    const ControlValues            controls = {0,
                                               static_cast<float>(MachineCutoffHz(39)),
                                               static_cast<float>(host::FilterQ(39, 49)),
                                               -24,
                                               7,
                                               0,
                                               10,
                                               300,
                                               6,
                                               kCompress};
    // "raw:" names a step of the machine directly, while the other entries are physical values.
    const std::vector<std::string> sets     = {
            "F Type=12dB lp", "F Cut=raw:39", "F Q=raw:49",  "Treshold=-24dB", "Ratio=7:1",
            "Knee=0dB",       "Attack=10ms",  "Decay=300ms", "Gain=6dB",       "Bypass=Off"};
    const StereoSignal stereo = TestSignal(30000, kSeed);
    const std::string  folder = TestFolder();
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        const std::string in     = folder + "in48-" + std::to_string(channels) + ".wav";
        const std::string cliOut = folder + "cli48-" + std::to_string(channels) + ".wav";
        // The counter-example: the same settings with the machine's steps used unchanged at 48
        // kHz. There a 10 ms step, 441 frames at 44.1 kHz, lasts only about 9.2 ms.
        const std::string asIs   = folder + "asis48-" + std::to_string(channels) + ".wav";
        const std::string lv2Out = folder + "lv248-" + std::to_string(channels) + ".wav";
        if (channels == 2) {
            WriteWav(in, stereo, 48000);
        } else {
            WriteMonoWav(in, stereo.left, 48000);
        }
        // The %s is not for printf; it holds the place of the output file, which the lambda below
        // fills in for each of the two runs.
        std::string command = std::string(TREVO_CLI_PROGRAM) + " --machine '" + TREVO_MACHINE_PATH +
                              "' process '" + in + "' '%s' --no-progress";
        for (const std::string& set : sets) {
            command += " --set '" + set + "'";
        }
        // Works on a copy of the command, so the placeholder is still there for the second run. It
        // must return nothing, as ASSERT leaves a function with a bare return.
        const auto run = [&](const std::string& out, const std::string& mode) {
            std::string line = command;
            line.replace(line.find("%s"), 2, out);
            ASSERT_EQ(RunLv2Tool(line + " --rate-mode " + mode + " >/dev/null"), 0) << line;
        };
        run(cliOut, "host-rate");
        run(asIs, "as-is");
        Apply(channels == 2 ? StereoUri() : MonoUri(), in, lv2Out, Controls(controls));
        if (channels == 2) {
            EXPECT_TRUE(ReadWav(lv2Out) == ReadWav(cliOut));
            // If both modes gave the same file, the match above would not show that the plug-in
            // adapts to the rate.
            EXPECT_FALSE(ReadWav(lv2Out) == ReadWav(asIs)) << "the steps differ at 48 kHz";
        } else {
            EXPECT_TRUE(ReadMonoWav(lv2Out) == ReadMonoWav(cliOut));
            EXPECT_FALSE(ReadMonoWav(lv2Out) == ReadMonoWav(asIs)) << "the steps differ";
        }
    }
}

// Needs no command-line host: the plug-in's output at 48 kHz is held against the driver run with
// the raw steps worked out by hand.
TEST_F(Lv2Tools, Lv2ApplyAt48kHzKeepsTimesAndFrequenciesInTheirUnits) {
    // At 48 kHz 10 ms of attack is 108.8 tenths of a ms at 44.1 kHz (raw 109), 30 ms of decay
    // 326.5 (raw 327), and the cutoff entry 39 lies at 48000 / 44100 of its frequency.
    const double        rate    = 48000.0;
    // An entry stands for a fixed fraction of the rate, so at 48 kHz entry 39 is reached by asking
    // for a frequency higher by 48000 / 44100, about 1.088.
    const double        cutoff  = MachineCutoffHz(39) * rate / 44100.0;
    const ControlValues setting = {4,
                                   static_cast<float>(cutoff),
                                   static_cast<float>(host::FilterQ(39, 49)),
                                   -24,
                                   7,
                                   0,
                                   10,
                                   30,
                                   6,
                                   kCompress};
    // Threshold 80 is 80 / 2 - 64 = -24 dB and ratio 60 is 1 + 60 / 10 = 7. The attack of 10 ms is
    // 480 frames, which at 44.1 kHz last 10.884 ms, so raw 109.
    const RawValues     raw     = {4, 39, 49, 80, 60, 0, 109, 327, 6, kBypassOff};
    const StereoSignal  input   = TestSignal(6000, kSeed);
    // The driver is told no rate: it sees frames and raw steps, so equal output means that the
    // plug-in did the whole conversion.
    EXPECT_TRUE(Apply(input, static_cast<int>(rate), setting) == DriverOutput(input, raw));
}

} // namespace
} // namespace trevo::testing
