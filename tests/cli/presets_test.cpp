// --preset NAME|FILE and `trevo presets`, run as a user runs them.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Runs the trevo program as a child command on synthesised audio and checks what its presets do.
// The helpers split in two: ListedSettings and TableLine take the program's printed text apart,
// while Tone, MakeMaterial and RmsDb make signals and measure them. A typical test writes a WAV
// through the CliTest fixture, runs `process` with --preset, then reads the output file back and
// compares levels, bytes or printed lines. The listing from `trevo presets` serves as data too:
// its settings are fed back through --set and must give the same file as the preset itself.
constexpr int                  kWavFloat    = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int                  kRateHz      = 44100;
// The presets that the looping tests run one by one. The --names check further down expects duck
// and parallel as well; they are not in this list, so the loops do not run them.
const std::vector<std::string> kPresetNames = {"bus-glue", "vocal-level", "drum-punch", "de-ess",
                                               "limiter"};

class Presets : public CliTest {};

// The NAME=VALUE lines that `trevo presets` shows under `name`.
std::vector<std::string> ListedSettings(const std::string& listing, const std::string& name) {
    // A small state machine over the lines. A non-empty line that does not start with a space is a
    // heading and switches `inside` on or off by exact comparison with `name`; indented lines then
    // belong to the heading last seen. An unknown name gives an empty vector, not an error.
    std::istringstream       lines(listing);
    std::vector<std::string> settings;
    bool                     inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == name;
            continue;
        }
        const std::size_t raw = line.find(" raw ");
        // Four leading spaces and a " raw " column mark a setting, which leaves out blank lines
        // and descriptive text under the same heading. For "    Ratio=4:1   raw 30" the cut starts
        // at column 4 and stops at " raw ", and the padding left at the end is trimmed below. What
        // remains, "Ratio=4:1", can be passed to --set as it is.
        if (inside && line.rfind("    ", 0) == 0 && raw != std::string::npos) {
            std::string setting = line.substr(4, raw - 4);
            setting.erase(setting.find_last_not_of(' ') + 1);
            settings.push_back(setting);
        }
    }
    return settings;
}

// The line of the parameter table for `name`, e.g. "  Ratio         10  2.00:1".
std::string TableLine(const std::string& out, const std::string& name) {
    // The newline and two spaces in front tie the match to the start of a table row, and the space
    // behind stops a name from matching a longer one that begins with it. A row on the very first
    // line of the output would not be found.
    const std::size_t at = out.find("\n  " + name + " ");
    // A missing row gives an empty string, in which the callers' searches then fail and print the
    // whole output. If the row is the last line and has no newline, the subtraction leaves a huge
    // count and substr simply stops at the end of the text.
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// Mean power in dB between two times. Times turn into indices at kRateHz with one sample per
// frame, so this suits mono signals at that rate only, and the samples must reach `toSeconds`. A
// sine of amplitude 0.2 has mean power 0.2² / 2 = 0.02 and so reads about -17 dB. An empty range
// would divide by zero.
double RmsDb(const std::vector<float>& samples, double fromSeconds, double toSeconds) {
    const auto first = static_cast<std::size_t>(fromSeconds * kRateHz);
    const auto last  = static_cast<std::size_t>(toSeconds * kRateHz);
    double     sum   = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(last - first));
}

// Makes a mono sum of sines, each pair being a frequency in Hz and an amplitude. All partials
// start at phase zero and nothing is normalised, so the amplitudes given are the levels in the
// file; their sum must stay within 1.0 if the signal is to stay within full scale.
Audio Tone(double seconds, const std::vector<std::pair<double, double>>& partials) {
    Audio      audio{kWavFloat, 1, kRateHz, {}};
    const auto frames = static_cast<std::size_t>(seconds * kRateHz);
    for (std::size_t i = 0; i < frames; ++i) {
        const double time   = static_cast<double>(i) / kRateHz;
        double       sample = 0.0;
        for (const auto& [hz, amplitude] : partials) {
            sample += amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * time);
        }
        audio.samples.push_back(static_cast<float>(sample));
    }
    return audio;
}

// Material made to look like what the presets are for: drums (kick, snare and hi-hat at
// 120 bpm), a voice (a gliding harmonic tone in syllables, with "s" sounds) and a mix of both
// with a bass line; stereo, each normalised to a peak of -0.1 dBFS as mastered material is.
enum class Material { Drums, Voice, Mix };

constexpr double kPi              = 3.14159265358979323846;
constexpr double kNormalisedDbfs  = -0.1;
constexpr double kMaterialSeconds = 4.0;
constexpr double kBeatSeconds     = 0.5;

Audio MakeMaterial(Material material) {
    // The fixed seed repeats the same noise on each run, so a failing preset can be reproduced.
    // One value is drawn per frame whatever the material, which gives the drums and the mix the
    // same hiss.
    std::mt19937                           noise(7);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const auto   frames = static_cast<std::size_t>(kMaterialSeconds * kRateHz);
    Audio        audio{kWavFloat, 2, kRateHz, std::vector<float>(2 * frames)};
    double       voicePhase = 0.0;
    double       previous   = 0.0;
    const double peakLevel  = std::pow(10.0, kNormalisedDbfs / 20.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double time  = static_cast<double>(i) / kRateHz;
        const double beat  = std::fmod(time, kBeatSeconds);
        // Restarts every 125 ms, four times a beat; it times the hi-hat hits.
        const double eight = std::fmod(time, kBeatSeconds / 4.0);
        const double hiss  = white(noise);
        const double high  = hiss - previous; // a first difference: the noise's top end
        previous           = hiss;
        // A kick whose pitch falls from 150 to 50 Hz, a snare on every second beat, a hi-hat.
        const double kick =
            std::sin(2.0 * kPi * (50.0 * beat + 100.0 * 0.03 * (1.0 - std::exp(-beat / 0.03)))) *
            std::exp(-beat / 0.15);
        const bool   backbeat = std::fmod(time, 2.0 * kBeatSeconds) >= kBeatSeconds;
        const double snare    = backbeat ? (0.7 * hiss + 0.5 * std::sin(2.0 * kPi * 190.0 * beat)) *
                                            std::exp(-beat / 0.08)
                                         : 0.0;
        const double hat      = 0.3 * high * std::exp(-eight / 0.02);
        const double drums    = kick + snare + hat;
        // Syllables of 220 ms with 80 ms between, the pitch gliding between 140 and 220 Hz.
        const double syllable = std::fmod(time, 0.3);
        // A squared half sine that rises from 0 to 1 at 110 ms and is back at 0 at 220 ms, so
        // syllables start and stop without a click.
        const double envelope =
            syllable < 0.22 ? std::pow(std::sin(kPi * syllable / 0.22), 2.0) : 0.0;
        const double f0 = 180.0 + 40.0 * std::sin(2.0 * kPi * 0.7 * time);
        // The phase is added up frame by frame because the pitch glides; sin(2π·f0·t) with a
        // changing f0 would bend the pitch far from f0. It runs on through the silent gaps too.
        voicePhase += 2.0 * kPi * f0 / kRateHz;
        double voiced = 0.0;
        // Twenty harmonics of at most 220 Hz reach 4400 Hz, well below half the sample rate, so
        // nothing aliases. They fall off as 1/k and are raised around 700 and 1200 Hz, which gives
        // the tone its vowel-like colour.
        for (int k = 1; k <= 20; ++k) {
            const double hz      = k * f0;
            const double formant = 1.0 + 3.0 * std::exp(-std::pow((hz - 700.0) / 200.0, 2.0)) +
                                   2.0 * std::exp(-std::pow((hz - 1200.0) / 300.0, 2.0));
            voiced += formant / k * std::sin(k * voicePhase);
        }
        // Bright noise in the last 150 ms of each 1.2 s. It starts at 1.05 s, inside the syllable
        // that runs from 0.9 to 1.12 s, and lasts into the gap after it, so it is heard both over
        // the voice and alone.
        const double ess   = std::fmod(time, 1.2) > 1.05 ? 0.4 * high : 0.0;
        const double voice = envelope * voiced + ess;
        const double bass  = 0.8 * std::sin(2.0 * kPi * (time < 2.0 ? 55.0 : 73.4) * time);
        double       left  = 0.0;
        double       right = 0.0;
        // Drums and mix differ between left and right, through the snare and hat levels or the
        // missing hat, while the voice is the same on both sides. The presets thus meet unequal
        // channels as well as equal ones.
        switch (material) {
        case Material::Drums:
            left  = drums;
            right = kick + 0.8 * snare + 0.5 * hat;
            break;
        case Material::Voice:
            left = right = voice;
            break;
        case Material::Mix:
            left  = 0.6 * drums + 0.5 * voice + 0.4 * bass;
            right = 0.6 * (kick + snare) + 0.5 * voice + 0.4 * bass;
            break;
        }
        audio.samples[2 * i]     = static_cast<float>(left);
        audio.samples[2 * i + 1] = static_cast<float>(right);
    }
    // One peak is taken over both channels, so normalising keeps their balance. The scale factor
    // brings the largest sample to 10^(-0.1/20), about 0.989.
    float peak = 0.0f;
    for (const float sample : audio.samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    for (float& sample : audio.samples) {
        sample = static_cast<float>(sample * (peakLevel / peak));
    }
    return audio;
}

// Material normalised just below full scale stays below it through every preset: a preset's
// makeup gain must not push through the transients its attack lets pass.
TEST_F(Presets, EveryPresetKeepsNormalisedMaterialBelowFullScale) {
    const std::pair<const char*, Material> materials[] = {
        {"drums", Material::Drums}, {"voice", Material::Voice}, {"mix", Material::Mix}};
    for (const auto& [name, material] : materials) {
        const std::string in = Path(std::string(name) + ".wav");
        WriteAudio(in, MakeMaterial(material));
        // Fifteen runs in all, five presets on three materials. The output is written as float
        // because a 16-bit file would clip samples beyond full scale and hide how far a preset
        // overshoots; float keeps them, so the peak in the message is the real one.
        for (const std::string& preset : kPresetNames) {
            const std::string out = Path(std::string(name) + "-" + preset + ".wav");
            const TrevoRun    run =
                RunTrevo({"process", in, out, "--preset", preset, "--format", "float"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::optional<Audio> result = ReadAudio(out);
            ASSERT_TRUE(result);
            int   clipped = 0;
            float peak    = 0.0f;
            for (const float sample : result->samples) {
                clipped += std::fabs(sample) >= 1.0f ? 1 : 0;
                peak = std::max(peak, std::fabs(sample));
            }
            EXPECT_EQ(clipped, 0) << preset << " on the " << name << ": peak "
                                  << 20.0 * std::log10(peak) << " dBFS";
        }
    }
}

// The heading must be followed by an indented line, and at least eight settings must parse under
// it. Bypass=Off has to be among them, since a preset leaving it out would depend on the default.
TEST_F(Presets, EachIsListedWithItsUseAndValuesThatTheMachineTakes) {
    const TrevoRun run = RunTrevo({"presets"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& name : kPresetNames) {
        EXPECT_NE(run.out.find(name + "\n  "), std::string::npos) << name << "\n" << run.out;
        const std::vector<std::string> settings = ListedSettings(run.out, name);
        EXPECT_GE(settings.size(), 8u) << name << "\n" << run.out;
        bool bypassOff = false;
        for (const std::string& setting : settings) {
            bypassOff = bypassOff || setting == "Bypass=Off";
        }
        EXPECT_TRUE(bypassOff) << name << " must say that it compresses";
    }
    const TrevoRun names = RunTrevo({"presets", "--names"});
    // Compares the whole output, so order, spelling and the final newline all count; a new preset
    // must be added here.
    EXPECT_EQ(names.out, "bus-glue\nvocal-level\ndrum-punch\nde-ess\nlimiter\nduck\nparallel\n");
}

// Runs each preset twice, once from its printed settings and once by name, and compares the files
// byte for byte. This holds only if every printed value leads back to the raw value the preset
// uses, so a listing rounded too coarsely would show up here.
TEST_F(Presets, APresetRunsExactlyAsItsListedSettings) {
    WriteAudio(Path("in.wav"), TestSignal(kWavFloat, 2, kRateHz, 1.0));
    const std::string listing = RunTrevo({"presets"}).out;
    for (const std::string& name : kPresetNames) {
        std::vector<std::string> arguments = {"process", Path("in.wav"), Path("set.wav"),
                                              "--no-progress"};
        for (const std::string& setting : ListedSettings(listing, name)) {
            arguments.insert(arguments.end(), {"--set", setting});
        }
        ASSERT_EQ(RunTrevo(arguments).exitCode, 0) << name;
        const TrevoRun run = RunTrevo(
            {"process", Path("in.wav"), Path("preset.wav"), "--no-progress", "--preset", name});
        ASSERT_EQ(run.exitCode, 0) << name << run.err;
        EXPECT_EQ(ReadBytes(Path("preset.wav")), ReadBytes(Path("set.wav"))) << name;
    }
}

// --set wins over the preset whether it comes before or after it. The Knee row shows that the rest
// of the preset still applies: without a preset the knee is 6.0 dB, so 0.0 dB can only come from
// the limiter.
TEST_F(Presets, SetValuesChangeAPresetWhereverTheyStand) {
    WriteAudio(Path("in.wav"), TestSignal(kWavFloat, 1, kRateHz, 0.2));
    for (const std::vector<std::string>& order :
         std::vector<std::vector<std::string>>{{"--preset", "limiter", "--set", "Ratio=2:1"},
                                               {"--set", "Ratio=2:1", "--preset", "limiter"}}) {
        std::vector<std::string> arguments = {"process", Path("in.wav"), Path("out.wav")};
        arguments.insert(arguments.end(), order.begin(), order.end());
        const TrevoRun run = RunTrevo(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(TableLine(run.out, "Ratio").find("2.00:1"), std::string::npos) << run.out;
        EXPECT_NE(TableLine(run.out, "Knee").find("0.0 dB"), std::string::npos) << run.out;
    }
}

TEST_F(Presets, AFileOfSetLinesIsAPreset) {
    WriteAudio(Path("in.wav"), TestSignal(kWavFloat, 1, kRateHz, 0.2));
    // The lines cover what a preset file may hold: a comment, a blank line, a lower-case name,
    // spaces around name and value, and a Windows line end. The stream is a temporary, destroyed
    // at the end of the statement, so the file is complete before the program reads it.
    std::ofstream(Path("mine.txt")) << "# a setting of my own\n"
                                    << "\n"
                                    << "Treshold=-20dB\n"
                                    << "  ratio = 4:1  \n"
                                    << "F Type=12dB bp\r\n"
                                    << "Bypass=Off\n";
    const TrevoRun run = RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--preset",
                                   Path("mine.txt"), "--set", "Treshold=-30dB"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The file says -20 dB and the command line -30 dB; --set wins over a preset file just as it
    // does over a named preset.
    EXPECT_NE(TableLine(run.out, "Treshold").find("-30.0 dB"), std::string::npos) << run.out;
    EXPECT_NE(TableLine(run.out, "Ratio").find("4.00:1"), std::string::npos) << run.out;
    EXPECT_NE(TableLine(run.out, "F Type").find("12dB bp"), std::string::npos) << run.out;
    EXPECT_NE(TableLine(run.out, "Bypass").find("Off"), std::string::npos) << run.out;
}

TEST_F(Presets, AnUnknownNameOrABadFileIsBadUsageAndWritesNothing) {
    WriteAudio(Path("in.wav"), TestSignal(kWavFloat, 1, kRateHz, 0.2));
    std::ofstream(Path("no-equals.txt")) << "Ratio=4:1\nRatio 4:1\n";
    std::ofstream(Path("bad-value.txt")) << "Ratio=99:1\n";
    mkdir(Path("folder").c_str(), 0755);
    struct Case {
        std::string preset;
        std::string message;
    };
    // Each bad preset must end with exit code 2, say what is wrong and leave no out.wav. Since the
    // path is shared, an output written by one case would also fail the cases after it.
    for (const Case& c : std::vector<Case>{
             {"gentle", "the presets are: bus-glue, vocal-level"},
             {Path("missing.txt"), "neither a preset nor a readable file"},
             {Path("folder"), "neither a preset nor a readable file"},
             {Path("no-equals.txt"), "no-equals.txt:2: 'Ratio 4:1' is not NAME=VALUE"},
             {Path("bad-value.txt"), "Ratio=99:1"},
         }) {
        const TrevoRun run =
            RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--preset", c.preset});
        EXPECT_EQ(run.exitCode, 2) << c.preset;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.preset << "\n" << run.err;
        EXPECT_FALSE(Exists(Path("out.wav"))) << c.preset;
    }
}

// What two presets are for, measured on signals made for it: the levels after the detector
// has settled (--preroll), in dB against the input.
TEST_F(Presets, DeEssingTurnsDownSibilanceAndLeavesTheVoiceAlone) {
    // A 300 Hz "voice" throughout and a 7 kHz "s" from 1.0 s to 1.3 s, at half its level.
    Audio       voice = Tone(2.0, {{300.0, 0.2}});
    const Audio ess   = Tone(2.0, {{7000.0, 0.1}});
    for (std::size_t i = kRateHz; i < static_cast<std::size_t>(1.3 * kRateHz); ++i) {
        // The "s" is mixed into the same buffer that later serves as the reference, so each change
        // in level is measured against the true input.
        voice.samples[i] += ess.samples[i];
    }
    WriteAudio(Path("in.wav"), voice);
    const TrevoRun run = RunTrevo(
        {"process", Path("in.wav"), Path("out.wav"), "--preset", "de-ess", "--preroll", "1000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<float> out         = ReadAudio(Path("out.wav"))->samples;
    const double             voiceChange = RmsDb(out, 0.2, 0.95) - RmsDb(voice.samples, 0.2, 0.95);
    // The window opens 50 ms after the "s" starts, to leave time for the attack. Input power there
    // is 0.02 + 0.005 = 0.025; taking the "s" out completely would lower it by only 1 dB, so a
    // fall of more than 4 dB means the whole signal is turned down while the "s" sounds.
    const double             essChange   = RmsDb(out, 1.05, 1.3) - RmsDb(voice.samples, 1.05, 1.3);
    // Starts 300 ms after the "s" has ended, by when the gain must have come back.
    const double             afterChange = RmsDb(out, 1.6, 2.0) - RmsDb(voice.samples, 1.6, 2.0);
    EXPECT_NEAR(voiceChange, 0.0, 0.5);
    EXPECT_NEAR(afterChange, 0.0, 0.5);
    EXPECT_LT(essChange, -4.0);
}

TEST_F(Presets, TheLimiterHoldsPeaksNearItsCeiling) {
    // Full-scale hits of 200 Hz, 50 ms long, every 250 ms.
    Audio hits = Tone(3.0, {{200.0, 1.0}});
    for (std::size_t i = 0; i < hits.samples.size(); ++i) {
        // A period is 11025 samples, of which the first 2206, about 50 ms, stay at full scale; the
        // rest is scaled by 0.05, some 26 dB lower. The file opens with a hit, so the limiter gets
        // no quiet lead-in.
        if (i % (kRateHz / 4) > kRateHz / 20) {
            hits.samples[i] *= 0.05f;
        }
    }
    WriteAudio(Path("in.wav"), hits);
    // Its lookahead meets even the first hit with its gain: no preroll needed (nor allowed).
    const TrevoRun run =
        RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--preset", "limiter"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Audio> out = ReadAudio(Path("out.wav"));
    ASSERT_TRUE(out);
    float peak = 0.0f;
    for (float sample : out->samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    const double peakDbfs = 20.0 * std::log10(peak);
    EXPECT_LT(peakDbfs, -1.0); // the ceiling is -3 dBFS, 25:1 above it
    // The lower bound catches a limiter that turns down too much. With the figures above, a 0 dBFS
    // hit comes out near -3 + 3/25 = -2.88 dBFS, well inside the window.
    EXPECT_GT(peakDbfs, -4.0);
}

} // namespace
} // namespace trevo::testing
