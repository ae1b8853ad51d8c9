// The built-in presets as a host meets them: listed by lv2info, and restored through lilv's
// state API into an instance that then sounds as `trevo process --preset NAME` does (with
// --key KEY for the plug-in with a key, its key inputs given KEY).
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/presets.h"
#include "tests/lv2/lv2_support.h"

namespace trevo::testing {
namespace {

// Checks the plug-ins' presets in two ways, both ending in a comparison with the set of names that
// BuiltInNames derives from the host library. The first test parses the text lv2info prints. The
// second loads the bundle into a lilv world, restores each preset into a fresh PresetHost, runs a
// generated signal through it and compares the samples with the WAV file the command-line program
// writes for the same input. The host's control values are the shared state: Restore fills them,
// Process connects the ports to them, and Value reads back what run() wrote, so the calls have to
// come in that order.
constexpr std::uint32_t kSeed        = 1299709;
constexpr std::size_t   kFrames      = 30000;
// 30000 frames make 58 full blocks and a last one of 304, so a short block is run as well.
constexpr std::uint32_t kBlockFrames = 512;

// The built-in presets a plug-in offers: those that need a key only on the one with a key.
std::set<std::string> BuiltInNames(const PluginPorts& plugin) {
    std::set<std::string> names;
    for (const host::Preset& preset : host::BuiltInPresets()) {
        if (!preset.needsKey || plugin.key != kNoPort) {
            names.insert(preset.name);
        }
    }
    return names;
}

// The names under "Presets:" in lv2info's report.
std::set<std::string> Lv2InfoPresets(const std::string& report) {
    std::set<std::string> names;
    std::istringstream    lines(report);
    std::string           line;
    bool                  inPresets = false;
    while (std::getline(lines, line)) {
        // A line of nothing but blanks gives npos here and becomes the empty text that ends the
        // list; the trailing \r is dropped with the other blanks.
        const auto        begin = line.find_first_not_of(" \t");
        const auto        end   = line.find_last_not_of(" \t\r");
        const std::string text =
            begin == std::string::npos ? "" : line.substr(begin, end - begin + 1);
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        if (text.rfind("Presets:", 0) == 0) {
            inPresets = true;
        } else if (inPresets && text.empty()) {
            // Stops at the first blank line after the heading, so that later sections of the
            // report are not taken for preset names.
            break;
        } else if (inPresets) {
            names.insert(text);
        }
    }
    return names;
}

TEST(Lv2Presets, Lv2InfoListsEveryBuiltInPresetOnEachPlugin) {
    if (*Lv2InfoProgram() == '\0') {
        GTEST_SKIP() << "lilv-utils is not installed";
    }
    for (const PluginPorts* plugin : {&StereoPorts(), &MonoPorts(), &SideChainPorts()}) {
        SCOPED_TRACE(plugin->uri);
        std::string report;
        ASSERT_EQ(RunLv2Tool(std::string(Lv2InfoProgram()) + " " + plugin->uri, &report), 0);
        // Comparing whole sets makes an extra name fail as well as a missing one.
        EXPECT_EQ(Lv2InfoPresets(report), BuiltInNames(*plugin));
    }
}

// A URID map of the test host's own.
class UridMap {
public:
    UridMap() {
        // The handle points back at this object, so a copied or moved UridMap would still map
        // through the old one; the lambda captures nothing because it has to convert to a plain C
        // function pointer.
        map_.handle = this;
        map_.map    = [](LV2_URID_Map_Handle handle, const char* uri) {
            auto&      uris  = static_cast<UridMap*>(handle)->uris_;
            const auto found = std::find(uris.begin(), uris.end(), uri);
            if (found != uris.end()) {
                // An ID is the position plus one, because LV2 reserves 0 for failure: the first
                // URI gets 1, the second 2, and asking for the first again gives 1.
                return static_cast<LV2_URID>(found - uris.begin() + 1);
            }
            uris.emplace_back(uri);
            return static_cast<LV2_URID>(uris.size());
        };
    }
    LV2_URID_Map* Map() { return &map_; }
    LV2_URID      operator()(const char* uri) { return map_.map(this, uri); }

private:
    LV2_URID_Map             map_{};
    // Entries are only ever appended, which keeps the IDs already handed out valid.
    std::vector<std::string> uris_;
};

// Must outlive the nodes and plug-ins obtained from it, so it is declared before them and
// destroyed after them.
struct World {
    LilvWorld* world = lilv_world_new();
    ~World() { lilv_world_free(world); }
};

// Owns the node it is braced with; a copy would free the same node twice.
struct Node {
    LilvNode* node;
    ~Node() { lilv_node_free(node); }
};

// One plug-in of the bundle as a small host runs it: every control port a float of its own,
// at its default until a preset sets it.
class PresetHost {
public:
    PresetHost(LilvWorld* world, const LilvPlugin* plugin, UridMap* map)
        : world_(world), plugin_(plugin), map_(map) {
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        values_.assign(ports, 0.0f);
        std::vector<float> defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        for (std::uint32_t i = 0; i < ports; ++i) {
            // lilv reports NaN for a port without a default, such as an audio port; it becomes 0
            // here.
            values_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        }
        // The rate must match that of the WAV files given to the command line and the 44.1 frames
        // per millisecond the test reckons with.
        instance_ = lilv_plugin_instantiate(plugin, 44100.0, nullptr);
    }
    ~PresetHost() {
        if (instance_ != nullptr) {
            lilv_instance_free(instance_);
        }
    }
    bool Valid() const { return instance_ != nullptr; }

    // Restores `preset` with lilv's state API; false when it sets no port.
    bool Restore(const LilvNode* preset) {
        // The map used here must be the one SetPortValue asks for the float type, or the type IDs
        // would not agree.
        LilvState* state = lilv_state_new_from_world(world_, map_->Map(), preset);
        if (state == nullptr) {
            return false;
        }
        restored_ = 0;
        // Calls SetPortValue for the port values in the state before it returns, so the state can
        // be freed straight after.
        lilv_state_restore(state, instance_, SetPortValue, this, 0, nullptr);
        lilv_state_free(state);
        return restored_ > 0;
    }

    // The plug-in's channels of `input` (and `key`, for the one with a key) through run() in
    // kBlockFrames calls after one activation; every control port connected to its value.
    StereoSignal Process(const StereoSignal& input, const StereoSignal& key,
                         const PluginPorts& ports) {
        const int    channels = ports.channels;
        StereoSignal output{std::vector<float>(input.Frames()), std::vector<float>(input.Frames())};
        // Inputs 0 and 1 hold the program, 2 and 3 the key. The buffers keep their addresses, so
        // the ports are connected once and only the contents change from block to block.
        std::vector<std::vector<float>> in(4, std::vector<float>(kBlockFrames));
        std::vector<std::vector<float>> out(2, std::vector<float>(kBlockFrames));
        for (std::uint32_t i = 0; i < values_.size(); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
            Node            control{lilv_new_uri(world_, LV2_CORE__ControlPort)};
            // Output control ports match too, which is how the latency gets into values_.
            if (lilv_port_is_a(plugin_, port, control.node)) {
                lilv_instance_connect_port(instance_, i, &values_[i]);
            }
        }
        for (int c = 0; c < channels; ++c) {
            lilv_instance_connect_port(instance_, kFirstAudioPort + c, in[c].data());
            lilv_instance_connect_port(instance_, ports.output + c, out[c].data());
            if (ports.key != kNoPort) {
                lilv_instance_connect_port(instance_, ports.key + c, in[2 + c].data());
            }
        }
        lilv_instance_activate(instance_);
        for (std::size_t done = 0; done < input.Frames(); done += kBlockFrames) {
            const auto frames = static_cast<std::uint32_t>(
                std::min<std::size_t>(kBlockFrames, input.Frames() - done));
            for (std::uint32_t i = 0; i < frames; ++i) {
                in[0][i] = input.left[done + i];
                in[1][i] = input.right[done + i];
                // The key is read whether or not the plug-in has key ports, so it must be at least
                // as long as the input.
                in[2][i] = key.left[done + i];
                in[3][i] = key.right[done + i];
            }
            lilv_instance_run(instance_, frames);
            for (std::uint32_t i = 0; i < frames; ++i) {
                output.left[done + i]  = out[0][i];
                // With one channel this is out[0] again, so a mono result appears on both sides.
                output.right[done + i] = out[channels - 1][i];
            }
        }
        lilv_instance_deactivate(instance_);
        return output;
    }

    float Value(std::uint32_t port) const { return values_[port]; }

private:
    // lilv's callback for one port value, with the PresetHost as `data`. An unknown symbol or a
    // value that is not a float fails the test without stopping it, and is neither stored nor
    // counted.
    static void SetPortValue(const char* symbol, void* data, const void* value, std::uint32_t size,
                             std::uint32_t type) {
        auto*      host = static_cast<PresetHost*>(data);
        LilvNode*  name = lilv_new_string(host->world_, symbol);
        const auto port = lilv_plugin_get_port_by_symbol(host->plugin_, name);
        lilv_node_free(name);
        if (port == nullptr || size != sizeof(float) || type != (*host->map_)(LV2_ATOM__Float)) {
            ADD_FAILURE() << "the preset sets '" << symbol << "', which is no float port";
            return;
        }
        std::memcpy(&host->values_[lilv_port_get_index(host->plugin_, port)], value, sizeof(float));
        ++host->restored_;
    }

    LilvWorld*         world_;
    const LilvPlugin*  plugin_;
    UridMap*           map_;
    LilvInstance*      instance_ = nullptr;
    // Indexed by port number and never resized after construction, since the instance holds
    // pointers into it.
    std::vector<float> values_;
    int                restored_ = 0;
};

TEST(Lv2Presets, EachRestoredPresetSoundsAsTrevoProcessWithThePresetBitForBit) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    World   world;
    UridMap map;
    // The trailing slash is needed for the URI to name the bundle directory.
    Node    bundle{lilv_new_file_uri(world.world, nullptr, (BundleDir() + "/").c_str())};
    lilv_world_load_bundle(world.world, bundle.node);
    Node presetClass{lilv_new_uri(world.world, LV2_PRESETS__Preset)};
    Node label{lilv_new_uri(world.world, LILV_NS_RDFS "label")};

    const StereoSignal input  = TestSignal(kFrames, kSeed);
    const StereoSignal key    = TestSignal(kFrames, kSeed + 1);
    const std::string  folder = TestFolder();
    WriteWav(folder + "in2.wav", input, 44100);
    // The mono plug-in is fed the left channel, so its reference input is that channel alone.
    WriteMonoWav(folder + "in1.wav", input.left, 44100);
    WriteWav(folder + "key.wav", key, 44100);

    for (const PluginPorts* ports : {&StereoPorts(), &MonoPorts(), &SideChainPorts()}) {
        const char* uri      = ports->uri;
        const int   channels = ports->channels;
        const bool  keyed    = ports->key != kNoPort;
        SCOPED_TRACE(uri);
        Node              pluginUri{lilv_new_uri(world.world, uri)};
        const LilvPlugin* plugin =
            lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.world), pluginUri.node);
        ASSERT_NE(plugin, nullptr);
        LilvNodes*            presets = lilv_plugin_get_related(plugin, presetClass.node);
        std::set<std::string> restored;
        LILV_FOREACH(nodes, i, presets) {
            const LilvNode* preset = lilv_nodes_get(presets, i);
            // Loads the preset's own data, without which neither its label nor its state could be
            // found.
            lilv_world_load_resource(world.world, preset);
            Node name{lilv_world_get(world.world, preset, label.node, nullptr)};
            ASSERT_NE(name.node, nullptr) << lilv_node_as_uri(preset);
            const std::string presetName = lilv_node_as_string(name.node);
            SCOPED_TRACE(presetName);

            // A new instance for each preset, so no setting or signal history carries over from
            // the one before.
            PresetHost host(world.world, plugin, &map);
            ASSERT_TRUE(host.Valid());
            ASSERT_TRUE(host.Restore(preset));
            const StereoSignal lv2 = host.Process(input, key, *ports);

            const std::string in = folder + "in" + std::to_string(channels) + ".wav";
            // Channel count and key suffix keep the plug-ins' results for the same preset in
            // separate files.
            const std::string out =
                folder + presetName + std::to_string(channels) + (keyed ? "-key" : "") + ".wav";
            const std::string command =
                std::string(TREVO_CLI_PROGRAM) + " --machine '" + TREVO_MACHINE_PATH +
                "' process '" + in + "' '" + out + "' --no-progress --preset " + presetName +
                (keyed ? " --key '" + folder + "key.wav'" : "") + " >/dev/null";
            ASSERT_EQ(RunLv2Tool(command), 0) << command;
            // A preset with a lookahead: the plug-in's output is late by the latency it
            // reports, trevo's aligned with its input.
            const auto latency = static_cast<std::size_t>(host.Value(ports->latency));
            // Halves round away from zero: 5 ms is 220.5 frames, reported as 221.
            EXPECT_EQ(latency, std::lround(host.Value(ports->lookahead) * 44.1));
            const auto late = [latency](const std::vector<float>& plugin,
                                        const std::vector<float>& trevo) {
                // Sizes are compared first because std::equal does not check the second range's
                // end. With a latency of 221, the first 221 samples must be silent and the other
                // 29779 must equal the first 29779 of trevo's; trevo's last 221 have no
                // counterpart.
                return plugin.size() == trevo.size() &&
                       std::all_of(plugin.begin(), plugin.begin() + latency,
                                   [](float sample) { return sample == 0.0f; }) &&
                       std::equal(plugin.begin() + latency, plugin.end(), trevo.begin());
            };
            if (channels == 2) {
                const StereoSignal expected = ReadWav(out);
                EXPECT_TRUE(late(lv2.left, expected.left) && late(lv2.right, expected.right));
            } else {
                EXPECT_TRUE(late(lv2.left, ReadMonoWav(out)));
            }
            // Two hosts that both passed the input through untouched would agree above, so
            // agreement alone is not enough.
            EXPECT_FALSE(lv2.left == input.left) << "the preset changed nothing";
            restored.insert(presetName);
        }
        // Freed only after the loop, as `preset` belongs to this collection.
        lilv_nodes_free(presets);
        // Catches presets the bundle does not offer, for which the loop body never ran.
        EXPECT_EQ(restored, BuiltInNames(*ports));
    }
}

} // namespace
} // namespace trevo::testing
