"""trevo.Compressor on numpy arrays, against `trevo process` on the same samples."""
import json
import sys
import threading

import numpy as np
import pytest
import soundfile

import trevo
from conftest import (MACHINE_RATE, cli_error, cli_process, cli_start_arguments,
                      largest_reduction, make_signal, run_cli)

SETTINGS = [
    pytest.param({}, id="defaults"),
    pytest.param({"threshold": "-20dB", "ratio": "4:1", "knee": "6dB", "attack": "10ms"},
                 id="units"),
    pytest.param({"raw": {"Treshold": 70, "Ratio": 90, "Attack": 20, "Decay": 500, "Gain": 6}},
                 id="raw-ints"),
    pytest.param({"threshold": -20, "ratio": 4, "knee": 6, "attack": 10.0}, id="plain-numbers"),
    pytest.param({"f_type": "12dB bp", "f_cut": "1200Hz", "raw": {"f-q": 80},
                  "threshold": "-30dB", "decay": "0.5s"}, id="band-pass-side-chain"),
    pytest.param({"bypass": "Envelope", "F Type": "12dB lp", "fcut": "500Hz"}, id="envelope"),
    pytest.param({"bypass": "On"}, id="bypassed"),
    pytest.param({"f_type": "12dB lp", "f_cut": "2kHz", "f_q": 0.7, "threshold": "-25dB"},
                 id="float-q"),
]


@pytest.mark.parametrize("params", SETTINGS)
@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("host_start", [False, True], ids=["after-silence", "host-start"])
def test_output_equals_trevo_process_bit_for_bit(tmp_path, params, channels, host_start):
    samples = make_signal(channels=channels)
    expected, stdout = cli_process(tmp_path, samples, params,
                                   extra=cli_start_arguments(host_start))
    compressor = trevo.Compressor(host_start=host_start, **params)
    output = compressor.process(samples)
    assert output.dtype == np.float32 and output.shape == samples.shape
    np.testing.assert_array_equal(output, expected)
    reduction = compressor.gain_reduction_db
    if largest_reduction(stdout) is None:
        assert reduction is None
    else:
        assert round(reduction, 1) == largest_reduction(stdout)


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("host_start", [False, True], ids=["after-silence", "host-start"])
def test_doubles_equal_trevo_process_on_a_double_file(tmp_path, channels, host_start):
    samples = make_signal(channels=channels).astype(np.float64)
    samples *= 1.0 + 1e-9  # values a float cannot hold: both round them the same way
    params = {"threshold": "-24dB", "ratio": "6:1"}
    expected, _ = cli_process(tmp_path, samples, params, subtype="DOUBLE",
                              extra=cli_start_arguments(host_start))
    output = trevo.Compressor(host_start=host_start, **params).process(samples)
    assert output.dtype == np.float64 and output.shape == samples.shape
    np.testing.assert_array_equal(output, expected)


OTHER_RATES = [
    pytest.param(48000, 2, {"threshold": "-30dB", "ratio": "4:1", "attack": "5ms"}, id="48k-stereo"),
    pytest.param(22050, 1, {"threshold": "-24dB", "f_type": "bp", "f_cut": "1kHz"},
                 id="22k-mono"),
    pytest.param(96000, 2, {"bypass": "Envelope", "f_type": "lp", "f_cut": "800Hz"},
                 id="96k-side-chain"),
    pytest.param(32000, 2, {"bypass": "On"}, id="32k-bypassed"),
]


@pytest.mark.parametrize("rate, channels, params", OTHER_RATES)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_other_rates_equal_trevo_process_bit_for_bit(tmp_path, rate, channels, params, dtype):
    samples = make_signal(seconds=1.5, channels=channels, rate=rate).astype(dtype)
    expected, stdout = cli_process(tmp_path, samples, params, rate=rate,
                                   subtype="FLOAT" if dtype == np.float32 else "DOUBLE")
    output = trevo.process(samples, rate, **params)
    assert output.dtype == dtype and output.shape == samples.shape
    np.testing.assert_array_equal(output, expected)
    # The stream gives the same frames: some at once, the rest when flushed.
    compressor = trevo.Compressor(sample_rate=rate, **params)
    head = compressor.process(samples)
    reductions = [compressor.gain_reduction_db]
    tail = compressor.flush()
    reductions.append(compressor.gain_reduction_db)
    assert len(samples) - compressor.latency <= len(head) < len(samples)
    np.testing.assert_array_equal(np.concatenate([head, tail]), expected)
    if largest_reduction(stdout) is not None:
        assert round(max(reductions), 1) == largest_reduction(stdout)


RATE_MODES = ["exact", "host-rate", "as-is"]


def stream_in_random_calls(compressor, samples, rng):
    """`samples` through `compressor` in 1 to 100 calls cut at random, then flush(); checks
    that no call holds back more than the latency and gives more than it was given."""
    calls = int(rng.integers(1, 101))
    cuts = np.sort(rng.choice(np.arange(1, len(samples)), calls - 1, replace=False))
    bounds = [0, *cuts, len(samples)]
    parts, given, returned = [], 0, 0
    for start, end in zip(bounds, bounds[1:]):
        part = compressor.process(samples[start:end])
        assert len(part) <= end - start and part.dtype == samples.dtype
        parts.append(part)
        given += end - start
        returned += len(part)
        assert given - returned <= compressor.latency
    parts.append(compressor.flush())
    return np.concatenate(parts)


@pytest.mark.parametrize("rate_mode", RATE_MODES)
@pytest.mark.parametrize("params", [
    pytest.param({"threshold": "-30dB", "ratio": "4:1", "attack": "5ms"}, id="compressing"),
    pytest.param({"bypass": "Envelope", "f_type": "lp", "f_cut": "800Hz"}, id="side-chain"),
    pytest.param({"bypass": "On"}, id="bypassed"),
])
@pytest.mark.parametrize("seed", [0, 1])
def test_a_stream_at_48k_cut_anywhere_equals_the_whole(rate_mode, params, seed):
    samples = make_signal(seconds=3.0, rate=48000, seed=seed)
    samples[50000:110000] = 0.0  # a silence longer than the gain transfer bridges
    whole = trevo.process(samples, 48000, rate_mode=rate_mode, **params)
    assert whole.shape == samples.shape
    rng = np.random.default_rng(seed)
    for _ in range(3):
        compressor = trevo.Compressor(sample_rate=48000, rate_mode=rate_mode, **params)
        assert compressor.rate_mode == rate_mode
        assert (compressor.latency == 0) == (rate_mode != "exact")
        streamed = stream_in_random_calls(compressor, samples, rng)
        np.testing.assert_array_equal(streamed.view(np.uint32), whole.view(np.uint32))


def test_rate_modes_differ_where_they_should():
    samples = make_signal(rate=48000)
    params = {"threshold": "-30dB", "attack": "1ms", "decay": "50ms"}
    exact, host_rate, as_is = (trevo.process(samples, 48000, rate_mode=mode, **params)
                               for mode in RATE_MODES)
    assert not np.array_equal(exact, host_rate) and not np.array_equal(host_rate, as_is)
    # At the machine's own rate every mode is the same.
    at_44k = make_signal()
    outputs = [trevo.process(at_44k, rate_mode=mode, **params) for mode in RATE_MODES]
    np.testing.assert_array_equal(outputs[0], outputs[1])
    np.testing.assert_array_equal(outputs[0], outputs[2])
    with pytest.raises(ValueError, match="rate_mode is exact, host-rate or as-is, not 'native'"):
        trevo.Compressor(rate_mode="native")


def test_meanings_are_what_trevo_prints(tmp_path):
    params = {"threshold": "-18dB", "knee": "6dB", "attack": "3ms", "f_type": "bp",
              "f_cut": "1kHz", "f_q": "1oct"}
    _, stdout = cli_process(tmp_path, make_signal(seconds=0.1), params)
    table = stdout.split("parameters:\n", 1)[1].split("\nwrote", 1)[0]
    parameters = trevo.Compressor(**params).parameters()
    for line in table.splitlines():
        name = line[2:11].strip()
        raw, text_and_meaning = line[11:].split(None, 1)
        entry = parameters[name]
        assert entry["raw"] == int(raw)
        assert text_and_meaning.strip() in (entry["text"], entry["text"].ljust(11) + "  " +
                                            entry["meaning"], entry["meaning"])


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("rate", [44100, 48000])
def test_out_receives_the_output_even_in_place(dtype, rate):
    samples = make_signal(rate=rate).astype(dtype)
    expected = trevo.Compressor(threshold="-30dB").process(samples, rate)
    into = np.empty_like(samples)
    given = trevo.Compressor(threshold="-30dB").process(samples, rate, out=into)
    assert np.shares_memory(given, into) and len(given) == len(expected)
    np.testing.assert_array_equal(into[:len(expected)], expected)
    in_place = samples.copy()
    trevo.Compressor(threshold="-30dB").process(in_place, rate, out=in_place)
    np.testing.assert_array_equal(in_place[:len(expected)], expected)


@pytest.mark.parametrize("out, error", [
    (np.empty((10, 2), np.float64), TypeError),
    (np.empty((10, 1), np.float32), ValueError),
    (np.empty((2, 10), np.float32).T, ValueError),
    ([0.0] * 20, TypeError),
])
def test_unsuitable_out_arrays_are_refused(out, error):
    with pytest.raises(error):
        trevo.Compressor().process(np.zeros((10, 2), np.float32), out=out)


@pytest.mark.parametrize("channels", [1, 2])
def test_consecutive_calls_continue_the_stream(channels):
    samples = make_signal(channels=channels)
    whole = trevo.Compressor(threshold="-30dB").process(samples)
    pieces = trevo.Compressor(threshold="-30dB")
    cuts = [0, 1, 2, 257, 1000, 4096, 4097, 30000, 30001, len(samples)]
    parts = [pieces.process(samples[a:b]) for a, b in zip(cuts, cuts[1:])]
    np.testing.assert_array_equal(np.concatenate(parts), whole)


def test_a_new_compressor_starts_as_after_silence():
    # With a 1 ms decay two seconds of silence take the envelope all the way down.
    samples = make_signal()
    fresh = trevo.Compressor(decay="1ms", threshold="-30dB").process(samples)
    after = trevo.Compressor(decay="1ms", threshold="-30dB")
    silence = after.process(np.zeros((2 * 44100, 2), np.float32))
    np.testing.assert_array_equal(silence, 0.0)
    np.testing.assert_array_equal(after.process(samples), fresh)
    # The host's start pulls the first frames down instead.
    held = trevo.Compressor(decay="1ms", threshold="-30dB", host_start=True).process(samples)
    assert not np.array_equal(held, fresh)


@pytest.mark.parametrize("host_start", [False, True])
def test_reset_starts_again_as_a_new_compressor(host_start):
    samples = make_signal()
    first = trevo.Compressor(threshold="-30dB", host_start=host_start)
    expected = first.process(samples)
    first.process(samples[:5000])
    first.reset()
    np.testing.assert_array_equal(first.process(samples), expected)
    # After a reset the stream may change its layout.
    first.reset()
    first.process(samples[:, 0])


def test_set_and_parameters():
    compressor = trevo.Compressor(threshold="-20dB")
    parameters = compressor.parameters()
    assert list(parameters) == ["F Type", "F Cut", "F Q", "Treshold", "Ratio", "Knee", "Attack",
                                "Decay", "Gain", "Bypass", "Link", "Lookahead", "Mix"]
    # The raw value and the value in the unit side by side.
    assert parameters["Treshold"] == {"raw": 88, "text": "-20.0 dB", "name": "Treshold",
                                      "meaning": "compression centred on -20.0 dBFS",
                                      "value": pytest.approx(-20.0, abs=1e-5), "unit": "dB"}
    assert parameters["Bypass"]["value"] is None and parameters["Bypass"]["unit"] == ""
    assert parameters["Attack"]["raw"] == 400 and parameters["Attack"]["text"] == "40.0 ms"
    compressor.set(attack="10ms", ratio="4:1", f_type="bp")
    parameters = compressor.parameters()
    assert (parameters["Attack"]["raw"], parameters["Attack"]["text"]) == (100, "10.0 ms")
    assert (parameters["Ratio"]["raw"], parameters["Ratio"]["text"]) == (30, "4.00:1")
    assert parameters["F Type"]["text"] == "12dB bp"
    # A refused setting changes nothing, not even the valid ones beside it.
    with pytest.raises(ValueError):
        compressor.set(decay="100ms", ratio="99:1")
    assert compressor.parameters() == parameters


def test_a_setting_applies_from_the_next_frame(tmp_path):
    samples = make_signal()
    half = len(samples) // 2
    changed = trevo.Compressor(threshold="-10dB")
    first = changed.process(samples[:half])
    changed.set(threshold="-30dB", ratio="10:1")
    second = changed.process(samples[half:])
    unchanged = trevo.Compressor(threshold="-10dB").process(samples)
    np.testing.assert_array_equal(first, unchanged[:half])
    assert not np.array_equal(second, unchanged[half:])
    assert changed.gain_reduction_db > 10.0


@pytest.mark.parametrize("rate", [44100, 48000])
def test_switching_bypass_off_mid_stream_starts_compressing(rate):
    # The machine keeps running in "Bypass" On, so that a later setting takes effect at
    # every rate.
    samples = make_signal(rate=rate)
    half = len(samples) // 2
    compressor = trevo.Compressor(bypass="On", threshold="-30dB", ratio="8:1")
    first = compressor.process(samples[:half], rate)
    np.testing.assert_array_equal(first, samples[:len(first)])
    compressor.set(bypass="Off")
    output = np.concatenate([first, compressor.process(samples[half:], rate), compressor.flush()])
    assert np.abs(output[half:]).max() < 0.5 * np.abs(samples[half:]).max()


def test_gain_reduction_of_the_last_call():
    samples = make_signal()
    compressor = trevo.Compressor(threshold="-30dB", ratio="8:1", gain="6dB")
    compressor.process(samples)
    loud = compressor.gain_reduction_db
    assert loud > 10.0
    compressor.process(np.zeros((1000, 2), np.float32))
    assert compressor.gain_reduction_db == 0.0
    assert trevo.Compressor(bypass="On").process(samples) is not None
    bypassed = trevo.Compressor(bypass="On")
    np.testing.assert_array_equal(bypassed.process(samples), samples)
    assert bypassed.gain_reduction_db is None


# An unknown name is answered with the keywords and options of the call instead
# (test_messages.py).
@pytest.mark.parametrize("argument", [
    "threshold=-80dB", "ratio=4.5:1x", "f_cut=abc", "bypass=Sideways",
    "attack=10Hz",
])
def test_parameter_errors_say_what_trevo_says(tmp_path, argument):
    name, value = argument.split("=", 1)
    expected = cli_error("process", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"),
                         "--set", argument)
    with pytest.raises(ValueError) as raised:
        trevo.Compressor(**{name: value})
    assert str(raised.value) == expected
    with pytest.raises(ValueError) as raised:
        trevo.Compressor().set(**{name: value})
    assert str(raised.value) == expected


def test_an_out_of_range_raw_int_says_what_trevo_says(tmp_path):
    expected = cli_error("process", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"),
                         "--set", "Ratio=raw:241")
    with pytest.raises(ValueError, match="^" + expected.replace("(", r"\(").replace(")", r"\)")
                       .replace(".", r"\.") + "$"):
        trevo.Compressor(raw={"Ratio": 241})


# A plain number is the same value with its unit, bit for bit; raw values only when asked.
@pytest.mark.parametrize("keyword, plain, with_unit", [
    ("ratio", 4, "4:1"), ("attack", 10, "10ms"), ("threshold", -20.25, "-20.25dB"),
    ("knee", 6, "6dB"), ("decay", 0.5e3, "0.5s"), ("gain", 6, "6dB"), ("f_cut", 1200, "1.2kHz"),
    ("f_q", 2, "2"),
])
def test_a_plain_number_is_the_value_in_its_unit(keyword, plain, with_unit):
    samples = make_signal(seconds=0.5)
    base = {"f_type": "bp"} if keyword == "f_q" else {}
    first = trevo.Compressor(**base, **{keyword: plain})
    second = trevo.Compressor(**base, **{keyword: with_unit})
    assert first.parameters() == second.parameters()
    assert np.array_equal(first.process(samples), second.process(samples))


def test_raw_values_only_when_asked():
    assert trevo.Compressor(raw={"Ratio": 30}).parameters()["Ratio"]["raw"] == 30
    with pytest.raises(ValueError, match="'Ratio=30' is out of range"):
        trevo.Compressor(ratio=30)  # 30:1, beyond the machine's 25:1
    assert trevo.Compressor(ratio=4).parameters()["Ratio"]["raw"] == 30
    assert trevo.Compressor(bypass=2).parameters()["Bypass"]["text"] == "On"
    assert trevo.parse_settings(raw={"Attack": 100}) == {"Attack": 100}
    with pytest.raises(TypeError, match=r"^raw\[Ratio\]: a raw value is an int"):
        trevo.Compressor(raw={"Ratio": "4:1"})


# Halfway between two of the machine's steps every host takes the step past the value, as the
# LV2 plug-in always has: its raw value, and what `trevo process --json` reports for the same.
@pytest.mark.parametrize("name, keyword, value, unit, lv2_raw", [
    ("Treshold", "threshold", -20.25, "dB", 88),
    ("Treshold", "threshold", -20.75, "dB", 87),
    ("Treshold", "threshold", -31.25, "dB", 66),
    ("Ratio", "ratio", 2.25, ":1", 13),
    ("Ratio", "ratio", 4.05, ":1", 31),
])
def test_a_value_halfway_between_two_steps_takes_the_plug_ins_step(tmp_path, name, keyword,
                                                                   value, unit, lv2_raw):
    compressor = trevo.Compressor(**{keyword: f"{value}{unit}"})
    assert compressor.parameters()[name]["raw"] == lv2_raw
    assert trevo.parse_settings([f"{name}={value}{unit}"]) == {name: lv2_raw}
    samples = make_signal(seconds=0.1, channels=1)
    soundfile.write(tmp_path / "in.wav", samples, MACHINE_RATE, subtype="FLOAT")
    result = run_cli("process", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"),
                     "--no-progress", "--json", "-", "--set", f"{name}={value}{unit}")
    assert result.returncode == 0, result.stderr
    reported = {entry["name"]: entry["raw"] for entry in json.loads(result.stdout)["parameters"]}
    assert reported[name] == lv2_raw


@pytest.mark.parametrize("value", [True, None, [4], 4j])
def test_values_of_other_types_are_type_errors(value):
    with pytest.raises(TypeError, match="^ratio: a parameter's value is a number in its unit"):
        trevo.Compressor(ratio=value)


@pytest.mark.parametrize("samples, error, message", [
    (np.zeros(10, np.int16), TypeError, "samples must be float32 or float64, not int16"),
    (np.zeros((10, 9), np.float32), ValueError,
     "samples have 9 channels; the machine processes 1 to 8"),
    (np.zeros((10, 2, 1), np.float32), ValueError,
     r"samples must have the shape \(frames,\) or \(frames, channels\), not 3 dimensions"),
])
def test_unsuitable_arrays_are_refused(samples, error, message):
    with pytest.raises(error, match="^" + message + "$"):
        trevo.Compressor().process(samples)


def test_a_stream_keeps_its_layout_until_reset():
    compressor = trevo.Compressor()
    compressor.process(np.zeros((10, 2), np.float32))
    with pytest.raises(ValueError, match="this stream has 2 channels; call reset"):
        compressor.process(np.zeros(10, np.float32))
    with pytest.raises(ValueError, match="this stream runs at 44100 Hz; call reset"):
        compressor.process(np.zeros((10, 2), np.float32), 48000)
    compressor.process(np.zeros((10, 2), np.float64))
    compressor.reset()
    compressor.process(np.zeros(10, np.float32), 48000)
    with pytest.raises(ValueError, match="sample_rate must be a positive number of Hz, not 0"):
        trevo.Compressor().process(np.zeros(10, np.float32), 0)


@pytest.mark.parametrize("shape", [(0,), (0, 2), (1, 1)])
def test_edge_shapes(shape):
    samples = np.full(shape, 0.5, np.float32)
    output = trevo.Compressor().process(samples)
    assert output.shape == shape and output.dtype == np.float32


def test_strided_input_gives_the_same_output():
    samples = make_signal()
    reversed_columns = np.ascontiguousarray(samples[:, ::-1])[:, ::-1]  # strided view
    assert not reversed_columns.flags.c_contiguous
    np.testing.assert_array_equal(trevo.Compressor().process(reversed_columns),
                                  trevo.Compressor().process(samples))


def test_a_missing_machine_library_is_an_os_error(tmp_path):
    with pytest.raises(OSError):
        trevo.Compressor(machine=tmp_path / "none.so")


def test_processing_releases_the_interpreter():
    # With a switch interval this long, the main thread runs while the worker is inside
    # process() only if process() lets go of the interpreter.
    samples = np.tile(make_signal(), (30, 1))
    compressor = trevo.Compressor()
    inside = threading.Event()
    finished = threading.Event()
    refused = []

    def work():
        inside.set()
        compressor.process(samples)
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        inside.wait()
        ran_during = not finished.is_set()
        try:
            compressor.process(samples[:10])
        except RuntimeError as error:
            refused.append(str(error))
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during
    assert refused == ["this Compressor is in use by another thread; give each thread a "
                       "Compressor of its own"]


def test_compressors_on_several_threads_equal_one_at_a_time():
    from concurrent.futures import ThreadPoolExecutor

    signals = [make_signal(seed=seed, channels=1 + seed % 2) for seed in range(8)]
    settings = [{"threshold": f"-{20 + seed}dB", "attack": f"{1 + seed}ms"} for seed in range(8)]
    alone = [trevo.Compressor(**params).process(samples)
             for params, samples in zip(settings, signals)]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda pair: trevo.Compressor(**pair[0]).process(pair[1]),
                                 zip(settings, signals)))
    for one, other in zip(alone, together):
        np.testing.assert_array_equal(one, other)


def test_at_other_rates_the_machine_continues_from_call_to_call():
    # A loud first call leaves the detector up: the next call starts pulled down, unlike the
    # same frames given to a new Compressor.
    loud = 0.9 * make_signal(seconds=0.5, rate=48000)
    quiet = 0.05 * make_signal(seconds=0.5, rate=48000, seed=1)
    going = trevo.Compressor(threshold="-40dB", decay="1s")
    output = np.concatenate([going.process(loud, 48000), going.process(quiet, 48000),
                             going.flush()])
    continued = output[len(loud):]
    fresh = trevo.process(quiet, 48000, threshold="-40dB", decay="1s")
    assert np.abs(continued[:4800]).max() < 0.5 * np.abs(fresh[:4800]).max()
