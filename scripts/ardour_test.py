#!/usr/bin/python3
"""The LV2 plug-ins in a real DAW: Ardour 7 headless ("None (Dummy)" backend: no sound card,
no screen) discovers the bundle, runs each plug-in on a track with values set by port symbol
(or a preset loaded by its name), and its export must equal `trevo process` of the same audio
and values sample for sample. The side-chain plug-in hears a second track, the key, through
its side-chain input; with a lookahead, the plug-in's latency port must read the lookahead in
frames and Ardour, compensating it, must export the signal aligned with its input.

Usage: scripts/ardour_test.py [BUILD_DIR]      (default: build; exit 77 without Ardour)
       TREVO_ARDOUR_KEEP=FOLDER keeps the sessions and renders there.

Ardour's headless Lua has no audio import, so each session records a short take from the
Dummy backend's inputs (Ardour then writes the take's sources, region and session range
itself), and the take's files are overwritten with the test signal before the export.
The signal starts after a stretch of silence: Ardour ramps a track's playback in when the
transport starts, and `trevo process` starts as after silence, as the plug-in does.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from collections import namedtuple

import numpy as np
import soundfile

SKIP = 77  # ctest's SKIP_RETURN_CODE
RATE = 44100
SUPERCLOCK_PER_SECOND = 282240000  # Ardour 7 keeps audio time in these ticks
RECORD_SECONDS = 2.0
RECORD_ATTEMPTS = 3
# ardour7-export 7.3 sometimes crashes in its own teardown after the render (glibc's heap check
# in the destructor of its export format, racing another of its threads): about one export of
# a mono-track session in six here, as often with the plug-in not found and so never loaded, and
# valgrind finds no fault in the plug-in's part. Such an export runs again.
EXPORT_ATTEMPTS = 5
SILENCE_FRAMES = RATE // 4  # before the signal; Ardour's ramp-in as the transport starts is shorter
SIGNAL_FRAMES = RATE  # 1 s, then silence to the end of the take

# The plug-in URI, its channels, control values by port symbol, the same setting for `trevo
# process`; the session's rate, whether a key track feeds the side-chain input, a preset loaded
# first by its name, more options for `trevo process` and the latency the port must read.
Case = namedtuple("Case", "uri channels values trevo_sets rate key preset options latency",
                  defaults=(RATE, False, None, (), 0))
KEY_LATENCY = 221  # frames of the key track's 5 ms at 44.1 kHz
CASES = [Case(*case) for case in [
    ("urn:trevo:nv-trevo:stereo", 2,
     {"filter_type": 0, "cutoff": 1000, "q": 0.7, "threshold": -24, "ratio": 7, "knee": 0,
      "attack": 0.5, "decay": 30, "makeup": 6, "mode": 0},
     ["F Type=12dB lp", "F Cut=1000Hz", "F Q=0.7", "Treshold=-24dB", "Ratio=7:1", "Knee=0dB",
      "Attack=0.5ms", "Decay=30ms", "Gain=6dB", "Bypass=Off"]),
    ("urn:trevo:nv-trevo:mono", 1,
     {"filter_type": 1, "cutoff": 300, "q": 1.2, "threshold": -30, "ratio": 3, "knee": 6,
      "attack": 10, "decay": 300, "makeup": 3, "mode": 0},
     ["F Type=12dB hp", "F Cut=300Hz", "F Q=1.2", "Treshold=-30dB", "Ratio=3:1", "Knee=6dB",
      "Attack=10ms", "Decay=300ms", "Gain=3dB", "Bypass=Off"]),
    ("urn:trevo:nv-trevo:stereo", 2,
     {"filter_type": 1, "cutoff": 2000, "q": 0.5, "threshold": -30, "ratio": 3, "knee": 17.4,
      "attack": 40, "decay": 200, "makeup": 0, "mode": 1},
     ["F Type=12dB hp", "F Cut=2kHz", "F Q=0.5", "Treshold=-30dB", "Ratio=3:1", "Knee=17.4dB",
      "Attack=40ms", "Decay=200ms", "Gain=0dB", "Bypass=Envelope"]),
]] + [
    # Music ducked under a voice: the duck preset, the key from a track of its own delayed by
    # a lookahead of 5 ms (KEY_LATENCY) that Ardour compensates.
    Case("urn:trevo:nv-trevo:stereo-sidechain", 2, {}, [], key=True, preset="duck",
         options=("--preset", "duck")),
    # At 48 kHz: mid-side, 5 ms ahead (240 frames), half of it dry.
    Case("urn:trevo:nv-trevo:stereo", 2,
         {"filter_type": 0, "cutoff": 1000, "q": 0.7, "threshold": -24, "ratio": 7, "knee": 0,
          "attack": 0.5, "decay": 30, "makeup": 6, "mode": 0, "link": 2, "lookahead": 5,
          "mix": 50},
         ["F Type=12dB lp", "F Cut=1000Hz", "F Q=0.7", "Treshold=-24dB", "Ratio=7:1", "Knee=0dB",
          "Attack=0.5ms", "Decay=30ms", "Gain=6dB", "Bypass=Off"],
         rate=48000, options=("--link", "mid-side", "--lookahead", "5ms", "--mix", "50%",
                              "--rate-mode", "host-rate"), latency=240),
]

LUA = """
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{folder}", "{name}", {rate})
assert(s, "no session")

-- Discovery: the bundle is among the plug-ins Ardour found on LV2_PATH.
local found = false
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.unique_id == "{uri}" then found = true end
end
assert(found, "Ardour did not discover {uri}")

local track = s:new_audio_track({channels}, {channels}, nil, 1, "{name}",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local tracks = {{track}}
{key_track}
-- A take from the Dummy inputs: Ardour writes its sources, regions and session range.
for _, t in ipairs(tracks) do
  t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
end
s:maybe_enable_record(false)
ARDOUR.LuaAPI.usleep(200000)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep({record_us})
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
for _, t in ipairs(tracks) do
  t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  t:input():disconnect_all(nil)
  for region in t:playlist():region_list():iter() do
    local audio = region:to_audioregion()
    audio:set_fade_in_active(false)
    audio:set_fade_out_active(false)
  end
end
s:disable_record(false, false)
local plugin = ARDOUR.LuaAPI.new_plugin(s, "{uri}", ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "no plug-in {uri}")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "plug-in not added")
local lv2 = plugin:to_insert():plugin(0)
{preset}
-- Ardour numbers the control inputs in order; find each port's number and check its label.
function nth_of(lv2, index)
  for n = 0, lv2:parameter_count() - 1 do
    if lv2:nth_parameter(n, true) == index then return n end
  end
end
function set_port(processor, index, value)
  local nth = nth_of(processor:to_insert():plugin(0), index)
  assert(nth and ARDOUR.LuaAPI.set_processor_param(processor, nth, value), "cannot set " .. index)
end
{key_connect}
local ports = {{{ports}}}
for _, port in ipairs(ports) do
  local nth = nth_of(lv2, port.index)
  assert(nth, "no parameter for port " .. port.symbol)
  assert(lv2:parameter_label(port.index) == port.name,
         port.symbol .. " is labelled " .. lv2:parameter_label(port.index))
  assert(ARDOUR.LuaAPI.set_processor_param(plugin, nth, port.value), "cannot set " .. port.symbol)
  print(string.format("set %s (port %d, '%s') = %.9g", port.symbol, port.index,
        lv2:parameter_label(port.index), ARDOUR.LuaAPI.get_processor_param(plugin, nth, true)))
end
-- The latency the plug-in reports once it has run with these values.
ARDOUR.LuaAPI.usleep(500000)
print(string.format("latency %d", plugin:signal_latency()))
-- The track's outputs to the master's inputs one for one, whatever Ardour's auto-connection
-- (a thread of its own, which a loaded machine delays, and which may run again when the
-- plug-in changes the track's outputs) did: last, just before the session is saved.
track:output():disconnect_all(nil)
for c = 0, {channels} - 1 do
  assert(track:output():audio(c):connect(s:master_out():input():audio(c):name()) == 0,
         "cannot connect output " .. c)
end
{key_latency}s:save_state("", false, false, false, false, false)
close_session()
"""


# The key: a second stereo track whose outputs feed the plug-in's side-chain input only.
KEY_TRACK = """
local key = s:new_audio_track(2, 2, nil, 1, "{name}-key",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
table.insert(tracks, key)
"""
KEY_CONNECT = """
assert(track:add_sidechain(plugin), "no side-chain input")
local side_chain = plugin:to_insert():sidechain_input()
assert(not side_chain:isnil(), "the plug-in has no side-chain input")
key:output():disconnect_all(nil)
for c = 0, 1 do
  assert(key:output():audio(c):connect(side_chain:audio(c):name()) == 0,
         "cannot connect the key to side-chain input " .. c)
end
-- On the key track, the stereo plug-in all dry and 5 ms ahead: a delay of the key by its
-- latency, which Ardour must compensate for the key to reach the side-chain in time.
local delay = ARDOUR.LuaAPI.new_plugin(s, "urn:trevo:nv-trevo:stereo", ARDOUR.PluginType.LV2, "")
assert(not delay:isnil() and key:add_processor_by_index(delay, 0, nil, true) == 0,
       "no plug-in on the key track")
set_port(delay, {key_lookahead_port}, 5)
set_port(delay, {key_mix_port}, 0)
"""
PRESET = """
local preset = lv2:preset_by_label("{preset}")
assert(preset and preset.valid, "no preset {preset}")
assert(lv2:load_preset(preset), "cannot load preset {preset}")
"""


class UnusableTake(Exception):
    """The recording left gaps (an xrun on a loaded machine), or Ardour routed the session
    otherwise than it was told: record again."""


class Aborted(RuntimeError):
    """A program that crashed (SIGABRT, SIGSEGV); reason: the last line it printed."""

    def __init__(self, message, reason):
        super().__init__(message)
        self.reason = reason


# One Ardour session's run at most, in s: an export takes seconds on an idle machine and was
# seen past 120 s on a loaded one.
SESSION_TIMEOUT_S = 360


def run(command, env=None):
    result = subprocess.run(command, env=env, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=SESSION_TIMEOUT_S)
    if result.returncode in (-signal.SIGABRT, -signal.SIGSEGV):
        lines = (result.stderr or result.stdout).strip().splitlines() or ["no message"]
        raise Aborted(f"crashed ({result.returncode}): {' '.join(command)}\n"
                      f"{result.stdout[-3000:]}\n{result.stderr[-3000:]}", lines[-1])
    if result.returncode != 0:
        raise RuntimeError(f"failed ({result.returncode}): {' '.join(command)}\n"
                           f"{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
    return result.stdout


def bundle_ports(uri, env):
    """Port index and name by symbol, as lilv reads them from the bundle."""
    ports, index = {}, None
    for line in run(["lv2info", uri], env=env).splitlines():
        if match := re.match(r"\s*Port (\d+):$", line):
            index = int(match.group(1))
        elif index is not None and (match := re.match(r"\s*Symbol:\s*(\S+)", line)):
            ports[match.group(1)] = {"index": index}
        elif index is not None and (match := re.match(r"\s*Name:\s*(.+)$", line)):
            ports[list(ports)[-1]]["name"] = match.group(1).strip()
    return ports


def test_signal(channels):
    """Noise and tones at changing levels, the channels different."""
    rng = np.random.default_rng(7340033)
    t = np.arange(SIGNAL_FRAMES) / RATE
    levels = np.repeat([0.9, 0.02, 0.35, 0.0005, 1.4, 0.1], -(-SIGNAL_FRAMES // 6))
    levels = levels[:SIGNAL_FRAMES]
    left = levels * (0.6 * rng.uniform(-1, 1, t.size) + 0.4 * np.sin(2 * np.pi * 220 * t))
    right = np.roll(levels, RATE // 8) * (0.7 * rng.uniform(-1, 1, t.size)
                                           - 0.3 * np.sin(2 * np.pi * 3300 * t))
    return np.stack([left, right], axis=1).astype(np.float32)[:, :channels]


def key_signal():
    """A voice-like key: phrases of noise and a tone at their own levels, digitally silent
    between them, the channels different."""
    rng = np.random.default_rng(15485863)
    t = np.arange(SIGNAL_FRAMES) / RATE
    phrases = np.repeat([0.5, 0.0, 0.05, 0.8, 0.0, 0.2, 0.0, 0.6], -(-SIGNAL_FRAMES // 8))
    phrases = phrases[:SIGNAL_FRAMES]
    voice = np.sin(2 * np.pi * 180 * t) * (1 + 0.5 * np.sin(2 * np.pi * 4 * t))
    left = phrases * (0.5 * voice + 0.3 * rng.uniform(-1, 1, t.size))
    right = phrases * (0.4 * voice - 0.2 * rng.uniform(-1, 1, t.size))
    return np.stack([left, right], axis=1).astype(np.float32)


def samples(time, rate):
    """An Ardour 7 time ("a<ticks>", audio time) in samples."""
    ticks = int(time.split("@")[0].lstrip("a"))
    assert ticks * rate % SUPERCLOCK_PER_SECOND == 0, time
    return ticks * rate // SUPERCLOCK_PER_SECOND


def take(session_file, symbol_values, track_names, rate):
    """Each track's take as (source file names, file frame, timeline frame, frames) per region,
    and the session range's end; checks that Ardour stored each control value under its port
    symbol. A take that met an xrun comes as several regions, one after the other."""
    root = ElementTree.parse(session_file).getroot()
    stored = {port.get("symbol"): float(port.get("value")) for port in root.iter("Port")
              if port.get("symbol")}
    for symbol, value in symbol_values.items():
        if stored.get(symbol) != float(np.float32(value)):
            raise AssertionError(f"the session stores {symbol}={stored.get(symbol)}, set {value}")
    names = {source.get("id"): source.get("name") for source in root.iter("Source")}
    session = next(location for location in root.iter("Location")
                   if "IsSessionRange" in location.get("flags"))
    end = samples(session.get("end"), rate)
    if samples(session.get("start"), rate) != 0:
        raise UnusableTake(f"the session range starts at {session.get('start')}")
    takes = {}
    for track in track_names:
        regions = []
        for playlist in root.iter("Playlist"):
            if playlist.get("name").rsplit(".", 1)[0] != track:
                continue
            for region in playlist.iter("Region"):
                length, _, position = region.get("length").partition("@")
                files = [names[region.get(f"source-{channel}")]
                         for channel in range(int(region.get("channels")))]
                regions.append((files, samples(region.get("start"), rate),
                                samples(position or "a0", rate), samples(length, rate)))
        regions.sort(key=lambda region: region[2])
        covered = 0
        for _, _, position, frames in regions:
            if position != covered:
                raise UnusableTake(f"the take of {track} leaves a gap at {covered}")
            covered += frames
        if covered != end:
            raise UnusableTake(f"the take of {track} covers 0..{covered}, the session range "
                               f"0..{end}")
        takes[track] = regions
    return takes, end


def place(signal, regions, frames, channels, audio, rate):
    """Overwrites the take's files with `signal` after SILENCE_FRAMES of silence; the signal as
    placed on the timeline."""
    placed = np.zeros((frames, channels), np.float32)
    placed[SILENCE_FRAMES:SILENCE_FRAMES + SIGNAL_FRAMES] = signal
    contents = {}
    for files, start, position, length in regions:
        if len(files) != channels:
            raise AssertionError(f"the take has {len(files)} channels, expected {channels}")
        for channel, file_name in enumerate(files):
            if file_name not in contents:
                contents[file_name] = np.zeros(
                    soundfile.info(os.path.join(audio, file_name)).frames, np.float32)
            contents[file_name][start:start + length] = placed[position:position + length, channel]
    for file_name, content in contents.items():
        soundfile.write(os.path.join(audio, file_name), content, rate, subtype="FLOAT")
    return placed


def lag(rendered, expected):
    """The shift of `rendered` against `expected` where their cross-correlation peaks."""
    a = rendered[:, 0].astype(np.float64)
    b = expected[:, 0].astype(np.float64)
    size = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    correlation = np.fft.irfft(np.fft.rfft(a, size) * np.conj(np.fft.rfft(b, size)), size)
    peak = int(np.argmax(correlation))
    return peak if peak < size // 2 else peak - size


def run_case(number, case, bundles, work, trevo, attempt):
    uri, channels, values, rate = case.uri, case.channels, case.values, case.rate
    name = f"case{number}-{attempt}"
    folder = os.path.join(work, name)
    env = dict(os.environ, LV2_PATH=bundles)
    for variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        env[variable] = os.path.join(work, f"{name}-{variable.lower()}")
    # Ardour flushes denormal floats by default (the processor's FTZ and DAZ modes); the machine's
    # arithmetic does not, so for bit-exact results this Ardour computes as the machine does.
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "ardour7"))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "ardour7", "config"), "w") as config:
        config.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                     '    <Option name="denormal-model" value="DenormalNone"/>\n'
                     '  </Config>\n</Ardour>\n')
    ports = bundle_ports(uri, env)
    stereo = bundle_ports("urn:trevo:nv-trevo:stereo", env)
    lua_ports = ", ".join(
        f'{{symbol="{symbol}", index={ports[symbol]["index"]}, name="{ports[symbol]["name"]}", '
        f'value={value!r}}}' for symbol, value in values.items())
    script = os.path.join(work, f"{name}.lua")
    with open(script, "w") as lua:
        lua.write(LUA.format(folder=folder, name=name, rate=rate, uri=uri, channels=channels,
                             record_us=int(RECORD_SECONDS * 1e6), ports=lua_ports,
                             key_track=KEY_TRACK.format(name=name) if case.key else "",
                             key_connect=KEY_CONNECT.format(
                                 key_lookahead_port=stereo["lookahead"]["index"],
                                 key_mix_port=stereo["mix"]["index"]) if case.key else "",
                             key_latency=('print(string.format("key-latency %d", '
                                          'delay:signal_latency()))') if case.key else "",
                             preset=PRESET.format(preset=case.preset) if case.preset else ""))
    log = run(["ardour7-lua", script], env=env)
    settings = [line for line in log.splitlines() if line.startswith("set ")]
    reported = {line.split()[0]: int(line.split()[1]) for line in log.splitlines()
                if line.split() and line.split()[0] in ("latency", "key-latency")}

    track_names = [name] + ([f"{name}-key"] if case.key else [])
    takes, frames = take(os.path.join(folder, f"{name}.ardour"), values, track_names, rate)
    if frames < SILENCE_FRAMES + SIGNAL_FRAMES:
        raise UnusableTake(f"the take is {frames} frames, too short for the signal")
    audio = os.path.join(folder, "interchange", name, "audiofiles")
    placed = place(test_signal(channels), takes[name], frames, channels, audio, rate)
    if case.key:
        key = place(key_signal(), takes[f"{name}-key"], frames, 2, audio, rate)

    exported = os.path.join(work, f"{name}-ardour.wav")
    export = ["ardour7-export", "-b", "float", "-s", str(rate), "-o", exported, folder, name]
    for attempt_left in reversed(range(EXPORT_ATTEMPTS)):
        if os.path.exists(exported):
            os.remove(exported)
        try:
            run(export, env=env)
            break
        except Aborted as error:
            if not attempt_left:
                raise RuntimeError(str(error)) from None
            print(f"     note: ardour7-export crashed ({error.reason}); exporting again")

    source = os.path.join(work, f"{name}-in.wav")
    expected_file = os.path.join(work, f"{name}-trevo.wav")
    # The rest of the take too: a side-chain filter that is listened to rings on. With a key,
    # from the session's start: the detector has heard the key's silence before the signal,
    # which leaves it a little off the state a start gives.
    start = 0 if case.key else SILENCE_FRAMES
    heard = placed[start:]
    soundfile.write(source, heard, rate, subtype="FLOAT")
    command = [trevo, "process", source, expected_file, "--no-progress", *case.options]
    for value in case.trevo_sets:
        command += ["--set", value]
    if case.key:
        key_file = os.path.join(work, f"{name}-key.wav")
        soundfile.write(key_file, key[start:], rate, subtype="FLOAT")
        command += ["--key", key_file]
    run(command)

    ardour, _ = soundfile.read(exported, dtype="float32", always_2d=True)
    expected, _ = soundfile.read(expected_file, dtype="float32", always_2d=True)
    # The master bus is stereo; a mono track feeds its first input only.
    rendered = ardour[start:start + len(heard), :channels]
    problems = []
    for which, frames in (("latency", case.latency), ("key-latency", KEY_LATENCY if case.key else None)):
        if reported.get(which) != frames:
            problems.append(f"the {which} port reads {reported.get(which)}, the lookahead is "
                            f"{frames} frames")
    if rendered.shape != expected.shape:
        problems.append(f"Ardour rendered {rendered.shape}, trevo {expected.shape}")
    elif not np.array_equal(rendered, expected):
        different = np.flatnonzero(np.any(rendered != expected, axis=1))
        problems.append(f"{different.size} frames differ from trevo process, first at "
                        f"{different[0]}, largest difference "
                        f"{np.max(np.abs(rendered - expected)):.3g}, lag "
                        f"{lag(rendered, expected)}")
    if np.array_equal(expected, heard):
        problems.append("the setting leaves the signal unchanged")
    if np.any(ardour[:start]):
        problems.append("Ardour's export is not silent before the signal")
    if channels == 1 and np.any(ardour[:, 1:]):
        # Ardour's routing of the session, not the plug-in's output: record the case again.
        raise UnusableTake("the mono track reached the master's second input")
    return settings + [f"{which} {frames}" for which, frames in reported.items()], problems


def main():
    for program in ("ardour7-lua", "ardour7-export", "lv2info"):
        if shutil.which(program) is None:
            print(f"SKIPPED: {program} is not installed (Debian packages ardour, lilv-utils)")
            return SKIP
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    trevo = os.environ.get("TREVO_CLI", os.path.join(build, "cli", "trevo"))
    bundles = os.environ.get("TREVO_LV2_PATH", os.path.join(build, "lib", "lv2"))
    keep = os.environ.get("TREVO_ARDOUR_KEEP")  # a folder to keep the sessions in
    with tempfile.TemporaryDirectory(prefix="trevo-ardour-") as temporary:
        work = keep or temporary
        os.makedirs(work, exist_ok=True)
        # One Ardour at a time: two exports side by side can hang.
        failures = 0
        for number, case in enumerate(CASES):
            label = (f"case{number} {case.uri.rsplit(':', 1)[1]} on a {case.channels}-channel "
                     f"track at {case.rate} Hz" + (" with a key track" if case.key else ""))
            for attempt in range(RECORD_ATTEMPTS):
                try:
                    settings, problems = run_case(number, case, bundles, work, trevo, attempt)
                    break
                except UnusableTake as error:
                    settings, problems = [], [str(error)]
                    print(f"     {label}, take {attempt + 1}: {error}")
                except Aborted as error:
                    # Headless Ardour was seen to crash now and then on a loaded machine, as
                    # its export does; a crash every time is still a failure.
                    settings, problems = [], [str(error)]
                    print(f"     {label}, take {attempt + 1}: Ardour crashed ({error.reason}); "
                          "recording again")
                except (RuntimeError, AssertionError, subprocess.TimeoutExpired) as error:
                    settings, problems = [], [str(error)]
                    break
            print(f"{'FAIL' if problems else 'ok  '} {label}: "
                  f"{'; '.join(problems) or 'the export equals trevo process bit for bit'}")
            for line in settings:
                print("      " + line)
            sys.stdout.flush()
            failures += bool(problems)
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
