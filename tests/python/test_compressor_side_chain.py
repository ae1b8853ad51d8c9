"""trevo.Compressor as a stream with a key, a link, lookahead and a mix: any cut of the stream
gives what trevo.process gives for the whole signal, the lookahead is held back and said in
`latency`, and what cannot be streamed is refused."""
import numpy as np
import pytest
import soundfile

import trevo
from conftest import MACHINE_RATE, largest_reduction, make_signal, run_cli, settings_arguments

PARAMS = {"threshold": "-30dB", "ratio": "4:1", "knee": "6dB", "attack": "2ms"}


def program(channels, rate, seconds=1.0, seed=0):
    """A test signal of `channels` channels: the stereo signal's pairs, each quieter."""
    stereo = make_signal(seconds=seconds, rate=rate, seed=seed)
    columns = [stereo[:, c % 2] * (0.8 ** (c // 2)) for c in range(channels)]
    return np.ascontiguousarray(np.stack(columns, axis=1).astype(np.float32))


def stream(compressor, samples, rate, key, rng, exact_hold=None, reductions=None):
    """`samples` (and `key`) through `compressor` in calls cut at random, then flush(); checks
    that no call gives more than it was given nor holds back more than the latency (or, given
    `exact_hold`, exactly that many frames once past them). Each call's gain_reduction_db is
    appended to `reductions` when given."""
    calls = int(rng.integers(1, 60))
    cuts = np.sort(rng.choice(np.arange(1, len(samples)), calls - 1, replace=False))
    bounds = [0, *cuts, len(samples)]
    parts, given, returned = [], 0, 0
    for start, end in zip(bounds, bounds[1:]):
        part = compressor.process(samples[start:end], rate,
                                  key=None if key is None else key[start:end])
        assert len(part) <= end - start and part.dtype == samples.dtype
        parts.append(part)
        given += end - start
        returned += len(part)
        assert given - returned <= compressor.latency
        if exact_hold is not None:
            assert given - returned == min(given, exact_hold)
        if reductions is not None:
            reductions.append(compressor.gain_reduction_db)
    parts.append(compressor.flush())
    if reductions is not None:
        reductions.append(compressor.gain_reduction_db)
    return np.concatenate(parts)


# Program channels, key channels (0: none), options.
STREAMS = [
    pytest.param(2, 0, {"lookahead": "5ms"}, id="stereo-lookahead"),
    pytest.param(2, 1, {"mix": "40%"}, id="mono-key-mix"),
    pytest.param(2, 2, {"link": "unlinked", "lookahead": 3}, id="stereo-key-unlinked"),
    pytest.param(2, 2, {"link": "mid-side", "mix": 70, "lookahead": "1.5ms"}, id="mid-side"),
    pytest.param(1, 1, {"lookahead": "0.02s"}, id="mono-key-longest-lookahead"),
    pytest.param(6, 0, {}, id="six-linked"),
    pytest.param(6, 6, {"link": "unlinked", "mix": 50}, id="six-key-unlinked"),
    pytest.param(8, 2, {"lookahead": "2ms"}, id="eight-stereo-key"),
]


@pytest.mark.parametrize("channels, key_channels, options", STREAMS)
@pytest.mark.parametrize("rate, rate_mode", [(44100, "exact"), (48000, "exact"),
                                             (48000, "host-rate")])
def test_a_stream_cut_anywhere_equals_the_whole(channels, key_channels, options, rate,
                                                rate_mode):
    samples = program(channels, rate)
    samples[int(0.3 * rate):int(0.4 * rate)] = 0.0  # digital silence in the program
    key = None
    if key_channels:
        key = program(key_channels, rate, seed=7)
        key[int(0.5 * rate):int(0.7 * rate)] = 0.0  # and in the key
    whole = trevo.process(samples, rate, key=key, rate_mode=rate_mode, **options, **PARAMS)
    assert whole.shape == samples.shape
    rng = np.random.default_rng(channels * 10 + key_channels)
    for dtype in (np.float32, np.float64):
        compressor = trevo.Compressor(sample_rate=rate, rate_mode=rate_mode, **options, **PARAMS)
        typed_key = None if key is None else key.astype(dtype)
        streamed = stream(compressor, samples.astype(dtype), rate, typed_key, rng)
        assert streamed.dtype == dtype
        np.testing.assert_array_equal(streamed.astype(np.float32).view(np.uint32),
                                      whole.view(np.uint32))
        # Doubles are rounded to float on the way in and written back exactly.
        assert np.array_equal(streamed, streamed.astype(np.float32))


def test_a_stream_at_48k_with_a_key_equals_trevo_process_on_files(tmp_path):
    rate = 48000
    samples = program(2, rate)
    key = program(1, rate, seed=3)[:, 0]
    source, key_file, target = tmp_path / "in.wav", tmp_path / "key.wav", tmp_path / "out.wav"
    soundfile.write(source, samples, rate, subtype="FLOAT")
    soundfile.write(key_file, key, rate, subtype="FLOAT")
    result = run_cli("process", str(source), str(target), "--no-progress", "--key",
                     str(key_file), "--link", "mid-side", "--lookahead", "4ms", "--mix", "80%",
                     *settings_arguments(PARAMS))
    assert result.returncode == 0, result.stderr
    expected, _ = soundfile.read(target, dtype="float32")
    compressor = trevo.Compressor(sample_rate=rate, link="mid-side", lookahead="4ms", mix="80%",
                                  **PARAMS)
    reductions = []
    streamed = stream(compressor, samples, rate, key, np.random.default_rng(5),
                      reductions=reductions)
    np.testing.assert_array_equal(streamed, expected)
    # Each call's reduction is of the detector's frames it ran: the largest of them is the
    # detector's largest over the stream, as the summary gives it.
    assert round(max(reductions), 1) == largest_reduction(result.stdout)


@pytest.mark.parametrize("lookahead, frames, frames_at_48k", [
    ("5ms", 221, 240), (2, 88, 96), ("0.02s", 882, 960), ("0ms", 0, 0)])
def test_the_lookahead_is_held_back_and_said_in_the_latency(lookahead, frames, frames_at_48k):
    compressor = trevo.Compressor(lookahead=lookahead, **PARAMS)
    assert compressor.latency == frames
    samples = program(2, MACHINE_RATE)
    # At the machine's rate the stream holds back exactly the lookahead, whatever the cuts.
    streamed = stream(compressor, samples, MACHINE_RATE, None, np.random.default_rng(frames),
                      exact_hold=frames)
    np.testing.assert_array_equal(streamed,
                                  trevo.process(samples, lookahead=lookahead, **PARAMS))
    # At another rate the latency grows by the lookahead's frames at that rate.
    at_48k = trevo.Compressor(sample_rate=48000, lookahead=lookahead).latency
    assert at_48k - trevo.Compressor(sample_rate=48000).latency == frames_at_48k


def test_the_defaults_said_aloud_are_the_plain_stream_bit_for_bit():
    samples = make_signal(rate=48000)
    plain = trevo.Compressor(sample_rate=48000, **PARAMS)
    said = trevo.Compressor(sample_rate=48000, link="linked", lookahead=0, mix="100%", **PARAMS)
    assert said.latency == plain.latency
    assert repr(said) == repr(plain)
    cut = len(samples) // 3
    outputs = []
    for compressor in (plain, said):
        head = compressor.process(samples[:cut])
        # Settings still reach the running stream from its next frame.
        compressor.set(ratio="8:1")
        outputs.append(np.concatenate([head, compressor.process(samples[cut:]),
                                       compressor.flush()]))
    np.testing.assert_array_equal(outputs[0].view(np.uint32), outputs[1].view(np.uint32))


def test_in_place_processing_on_the_side_chain_path():
    samples = program(6, MACHINE_RATE)
    expected = trevo.process(samples, **PARAMS)
    compressor = trevo.Compressor(**PARAMS)
    buffer = samples.copy()
    given = compressor.process(buffer, out=buffer)
    assert given.base is buffer or given is buffer
    np.testing.assert_array_equal(buffer, expected)


def test_parameters_and_repr_show_the_options():
    compressor = trevo.Compressor(link="mid-side", lookahead=2.5, mix="30%", ratio="4:1")
    parameters = compressor.parameters()
    assert parameters["Link"] == {"raw": None, "text": "mid-side", "name": "Stereo Link",
                                  "meaning": "mid (L+R)/2 and side (L-R)/2 each their own gain",
                                  "value": None, "unit": ""}
    assert (parameters["Lookahead"]["value"], parameters["Lookahead"]["unit"],
            parameters["Lookahead"]["text"]) == (2.5, "ms", "2.5 ms")
    assert (parameters["Mix"]["value"], parameters["Mix"]["unit"],
            parameters["Mix"]["meaning"]) == (30.0, "%", "30 % compressed, 70 % dry")
    text = repr(compressor)
    assert "link='mid-side', lookahead='2.5ms', mix='30%', rate_mode='exact'" in text
    again = eval(text, {"trevo": trevo})
    assert again.parameters() == parameters
    assert "link" not in repr(trevo.Compressor())


def test_set_shapes_the_next_stream_only():
    samples = make_signal(seconds=0.5)
    key = make_signal(seconds=0.5, seed=2)
    compressor = trevo.Compressor(**PARAMS)
    compressor.set(lookahead="3ms", link="unlinked")
    assert compressor.latency == 132
    head = compressor.process(samples[:5000], key=key[:5000])
    for change, message in [
        ({"mix": "50%"}, "link, lookahead and mix are set before a stream's first process"),
        ({"lookahead": "1ms"}, "this stream is running"),
        ({"bypass": "Envelope"}, "Bypass Envelope is chosen at the stream's start"),
    ]:
        with pytest.raises(ValueError, match=message):
            compressor.set(**change)
    assert compressor.parameters()["Mix"]["value"] == 100.0
    assert compressor.parameters()["Bypass"]["text"] == "Off"
    streamed = np.concatenate([head, compressor.process(samples[5000:], key=key[5000:]),
                               compressor.flush()])
    np.testing.assert_array_equal(
        streamed, trevo.process(samples, key=key, lookahead="3ms", link="unlinked", **PARAMS))
    # After flush() the next stream may take other options, and a refused value changes none.
    with pytest.raises(ValueError):
        compressor.set(mix="40%", ratio="99:1")
    assert compressor.parameters()["Mix"]["value"] == 100.0
    compressor.set(mix="40%", lookahead=0, link="linked")
    np.testing.assert_array_equal(np.concatenate([compressor.process(samples), compressor.flush()]),
                                  trevo.process(samples, mix=40, **PARAMS))


def test_a_stream_keeps_its_key_or_its_lack_of_one():
    samples = make_signal(seconds=0.2)
    key = make_signal(seconds=0.2, seed=1)
    keyed = trevo.Compressor(**PARAMS)
    keyed_head = keyed.process(samples[:100], key=key[:100])
    with pytest.raises(ValueError, match="started with a key; give it to every process"):
        keyed.process(samples[100:200])
    with pytest.raises(ValueError, match="this stream's key has 2 channels; call reset"):
        keyed.process(samples[100:200], key=key[100:200, 0])
    plain = trevo.Compressor(lookahead=1, **PARAMS)
    plain_head = plain.process(samples[:100])
    with pytest.raises(ValueError, match="started without a key; give none until flush"):
        plain.process(samples[100:200], key=key[100:200])
    # The refused calls took nothing: each stream goes on as if they had not been made.
    np.testing.assert_array_equal(
        np.concatenate([keyed_head, keyed.process(samples[100:], key=key[100:]), keyed.flush()]),
        trevo.process(samples, key=key, **PARAMS))
    np.testing.assert_array_equal(
        np.concatenate([plain_head, plain.process(samples[100:]), plain.flush()]),
        trevo.process(samples, lookahead=1, **PARAMS))
    # After flush() a new stream chooses again.
    keyed.process(samples)
    plain.process(samples, key=key)


@pytest.mark.parametrize("make, error, message", [
    (lambda: trevo.Compressor(link="up"), ValueError,
     "Link is linked, unlinked or mid-side, not 'up'"),
    (lambda: trevo.Compressor(lookahead="30ms"), ValueError, "Lookahead is 0 to 20 ms"),
    (lambda: trevo.Compressor(mix=150), ValueError, r"Mix is 0 to 100 % \(e.g. 50%\), not '150'"),
    (lambda: trevo.Compressor(link=1), TypeError, "Link is a str, not int"),
    (lambda: trevo.Compressor(mix=True), TypeError, "Mix is a str or a number, not bool"),
    (lambda: trevo.Compressor(link="mid-side").process(np.zeros(10, np.float32)), ValueError,
     "mid-side needs a stereo signal"),
    (lambda: trevo.Compressor(link="unlinked").process(np.zeros((10, 2), np.float32),
                                                       key=np.zeros((10, 3), np.float32)),
     ValueError, "unlinked, a key is mono or has the signal's channels"),
    (lambda: trevo.Compressor().process(np.zeros((10, 2), np.float32),
                                        key=np.zeros(9, np.float32)),
     ValueError, r"key has the frames of the samples, at their rate \(10 frames, not 9\)"),
    (lambda: trevo.Compressor().process(np.zeros((10, 2), np.float32),
                                        key=np.zeros((10, 9), np.float32)),
     ValueError, "key has 9 channels; the machine processes 1 to 8"),
    (lambda: trevo.Compressor(bypass="Envelope").process(np.zeros((10, 6), np.float32),
                                                         key=np.zeros((10, 2), np.float32)),
     ValueError, r"stereo on a mono or stereo program \(here 2 channels on 6\)"),
])
def test_what_cannot_be_run_is_refused(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_a_refused_start_leaves_the_compressor_ready():
    compressor = trevo.Compressor(link="mid-side", **PARAMS)
    mono = make_signal(channels=1, seconds=0.1)
    with pytest.raises(ValueError, match="mid-side needs a stereo signal"):
        compressor.process(mono)
    compressor.set(link="linked")
    np.testing.assert_array_equal(compressor.process(mono), trevo.process(mono, **PARAMS))


CHANGE = {"ratio": "10:1", "threshold": "-40dB", "attack": "0.5ms", "decay": "40ms"}


@pytest.mark.parametrize("rate, rate_mode", [(44100, "exact"), (48000, "host-rate"),
                                             (32000, "host-rate")])
def test_set_reaches_a_running_stream_from_its_next_frame(rate, rate_mode):
    """Three channels unlinked run on the side-chain path, each channel on its own mono
    machine: with set() between two calls, each channel equals a plain mono stream given the
    same set() at the same frame (in the host-rate mode, with the times at the rate's steps)."""
    samples = program(3, rate, seconds=1.0)
    cut = int(0.37 * rate)
    side = trevo.Compressor(sample_rate=rate, rate_mode=rate_mode, link="unlinked", **PARAMS)
    head = [side.process(samples[:cut // 2]), side.process(samples[cut // 2:cut])]
    side.set(**CHANGE)
    assert side.parameters()["Ratio"]["text"] == "10.00:1"
    streamed = np.concatenate([*head, side.process(samples[cut:]), side.flush()])
    for channel in range(3):
        mono = trevo.Compressor(sample_rate=rate, rate_mode=rate_mode, **PARAMS)
        alone = np.ascontiguousarray(samples[:, channel])
        parts = [mono.process(alone[:cut])]
        mono.set(**CHANGE)
        parts += [mono.process(alone[cut:]), mono.flush()]
        np.testing.assert_array_equal(streamed[:, channel].view(np.uint32),
                                      np.concatenate(parts).view(np.uint32))
    # The set changed the sound from the cut on, and nothing before it.
    unchanged = trevo.process(samples, rate, rate_mode=rate_mode, link="unlinked", **PARAMS)
    np.testing.assert_array_equal(streamed[:cut], unchanged[:cut])
    assert np.abs(streamed[cut:]).max() < 0.8 * np.abs(unchanged[cut:]).max()


def test_set_reaches_the_detector_ahead_of_the_program():
    """With a lookahead the detector runs that far ahead of the program: a set() after a call
    of N frames changes the detector from frame N on, so the program's frames from N minus the
    lookahead on meet the new gain and those before do not."""
    lookahead = 88  # 2 ms at 44100 Hz
    samples = program(2, MACHINE_RATE, seconds=1.0)
    cut = 20000
    changed = trevo.Compressor(lookahead=2, **PARAMS)
    head = changed.process(samples[:cut])
    assert len(head) == cut - lookahead
    changed.set(bypass="On")
    streamed = np.concatenate([head, changed.process(samples[cut:]), changed.flush()])
    whole = trevo.process(samples, lookahead=2, **PARAMS)
    np.testing.assert_array_equal(streamed[:cut - lookahead], whole[:cut - lookahead])
    # "Bypass" On passes the detector's frames untouched: a gain of 1, the program as given.
    np.testing.assert_array_equal(streamed[cut:], samples[cut:])


def test_a_refused_set_leaves_the_running_stream_as_it_was():
    samples = program(3, MACHINE_RATE, seconds=0.5)
    compressor = trevo.Compressor(**PARAMS)
    head = compressor.process(samples[:9000])
    with pytest.raises(ValueError, match="Bypass Envelope is chosen at the stream's start"):
        compressor.set(bypass="Envelope", ratio="20:1")
    assert compressor.parameters()["Ratio"]["text"] == "4.00:1"
    streamed = np.concatenate([head, compressor.process(samples[9000:]), compressor.flush()])
    np.testing.assert_array_equal(streamed, trevo.process(samples, **PARAMS))


def test_gain_reduction_is_of_each_call_as_on_the_plain_stream():
    """A key that is the program itself puts the stream on the side-chain path with the plain
    stream's detector: each call reads the plain stream's reduction for the same frames, loud
    calls high and the quiet ones after the decay near nothing."""
    rate = MACHINE_RATE
    loud = program(2, rate, seconds=0.5)
    samples = np.concatenate([loud, loud[:int(0.1 * rate)] * 0.001, loud * 0.001, loud])
    params = {**PARAMS, "decay": "20ms"}
    cuts = [0, 3000, len(loud), len(loud) + int(0.1 * rate), 2 * len(loud), 2 * len(loud) + 4000,
            len(samples)]
    readings = {}
    for name, key in (("plain", None), ("keyed", samples)):
        compressor = trevo.Compressor(**params)
        calls = []
        for start, end in zip(cuts, cuts[1:]):
            compressor.process(samples[start:end], key=None if key is None else key[start:end])
            calls.append(compressor.gain_reduction_db)
        readings[name] = calls
    np.testing.assert_allclose(readings["keyed"], readings["plain"], atol=0.01)
    keyed = readings["keyed"]
    assert min(keyed[0], keyed[1]) > 10.0 and keyed[5] > 10.0
    # The quiet call after the decay reads its own frames, not the loud ones before it.
    assert keyed[3] < 1.0 and keyed[4] < 1.0
