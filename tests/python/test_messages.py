"""What the module says when it is called wrongly: one short error of the right type, with
the nearest keyword where one was misspelt; and a repr that makes the same Compressor."""
import os
import subprocess
import sys

import numpy as np
import pytest

import trevo


@pytest.fixture
def compressor():
    return trevo.Compressor(threshold="-20dB", ratio="4:1", knee="6dB")


SAMPLES = np.zeros((64, 2), np.float32)


@pytest.mark.parametrize("call, error, message", [
    (lambda c: c.process(SAMPLES, 44100.5), ValueError,
     "sample_rate is a whole number of Hz, not 44100.5"),
    (lambda c: c.process(SAMPLES, "44100"), TypeError,
     "sample_rate is a number of Hz (an int), not str"),
    (lambda c: c.process(SAMPLES, -1), ValueError,
     "sample_rate must be a positive number of Hz, not -1"),
    (lambda c: c.process(SAMPLES.tolist(), 44100), TypeError,
     "samples is a numpy array of float32 or float64, (frames,) or (frames, channels), not list"),
    (lambda c: trevo.Compressor(sample_rate=True), TypeError,
     "sample_rate is a number of Hz, not bool"),
    (lambda c: trevo.Compressor(rate_mode=3), TypeError, "rate_mode is a str, not int"),
    (lambda c: trevo.Compressor(host_start="yes"), TypeError,
     "host_start is True or False, not str"),
    (lambda c: trevo.process_file("in.wav", "out.wav", preroll="500"), TypeError,
     "preroll is a number, not str"),
    (lambda c: trevo.process_file("in.wav", "out.wav", native_rate="no"), TypeError,
     "native_rate is True or False, not str"),
    (lambda c: trevo.parse_settings("Ratio=4:1"), TypeError,
     "arguments is a list of NAME=VALUE str, not str"),
    (lambda c: trevo.parse_settings(["Ratio=4:1", "Link=unlinked"]), ValueError,
     "Link is the detector's option, not a parameter of the machine: parse_settings gives the "
     "machine's raw values; give link= to Compressor, process or process_file"),
    (lambda c: trevo.parse_settings(mix="50%"), ValueError,
     "Mix is the detector's option, not a parameter of the machine: parse_settings gives the "
     "machine's raw values; give mix= to Compressor, process or process_file"),
    (lambda c: trevo.Compressor(treshhold="-20dB"), ValueError,
     "Compressor() got the unknown keyword 'treshhold'; did you mean 'threshold'? its "
     "parameters are f_type, f_cut, f_q, threshold, ratio, knee, attack, decay, gain and "
     "bypass; its options machine, host_start, rate_mode, sample_rate, link, lookahead and "
     "mix"),
    (lambda c: c.set(rati="3:1"), ValueError,
     "set() got the unknown keyword 'rati'; did you mean 'ratio'? its parameters are f_type, "
     "f_cut, f_q, threshold, ratio, knee, attack, decay, gain and bypass; its options link, "
     "lookahead and mix"),
    (lambda c: trevo.process_file("in.wav", "out.wav", prerol=500), ValueError,
     "process_file() got the unknown keyword 'prerol'; did you mean 'preroll'? its parameters "
     "are f_type, f_cut, f_q, threshold, ratio, knee, attack, decay, gain and bypass; its "
     "options machine, format, rate_mode, native_rate, preroll, host_start, key, link, "
     "lookahead, mix and remove_abandoned"),
])
def test_a_wrong_call_raises_one_short_typed_error(compressor, call, error, message):
    with pytest.raises(error) as raised:
        call(compressor)
    assert str(raised.value) == message


def test_a_float_rate_without_a_fraction_is_that_rate(compressor):
    signal = np.random.default_rng(1).uniform(-0.5, 0.5, (4410, 2)).astype(np.float32)
    other = trevo.Compressor(threshold="-20dB", ratio="4:1", knee="6dB")
    assert np.array_equal(compressor.process(signal, 44100.0), other.process(signal, 44100))


@pytest.mark.parametrize("params", [
    {},
    {"threshold": "-20dB", "ratio": "4:1", "knee": "6dB", "f_type": "12dB bp", "f_q": "1oct"},
    {"f_type": "12dB notch", "f_cut": "5kHz", "f_q": "0.3oct", "bypass": "Envelope"},
    {"f_type": "12dB hp", "f_q": 0.7, "attack": "2ms", "decay": "1s", "gain": "3dB"},
])
def test_the_repr_makes_the_same_compressor(params):
    compressor = trevo.Compressor(rate_mode="host-rate", sample_rate=48000, **params)
    text = repr(compressor)
    assert text.startswith("trevo.Compressor(f_type=")
    assert text.endswith("rate_mode='host-rate', sample_rate=48000)")
    again = eval(text, {"trevo": trevo})
    assert {name: state["raw"] for name, state in again.parameters().items()} == {
        name: state["raw"] for name, state in compressor.parameters().items()}
    assert again.rate_mode == "host-rate"


def test_another_interpreter_is_told_which_one_to_use(tmp_path):
    # A virtual environment of Debian's interpreter without its packages: no numpy, as a
    # per-user interpreter first on PATH has none.
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(tmp_path / "env")],
                   check=True)
    python = str(tmp_path / "env" / "bin" / "python")
    environment = dict(os.environ, PYTHONPATH=os.path.join(os.environ["TREVO_BUILD_DIR"],
                                                           "python"))
    run = subprocess.run([python, "-c", "import trevo"], capture_output=True, text=True,
                         env=environment)
    assert run.returncode != 0
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: trevo was built for Python %d.%d (%s) and its numpy; "
                           "this is Python %d.%d (%s)" % (*sys.version_info[:2], sys.executable,
                                                          *sys.version_info[:2], python)), last
    assert last.endswith("build trevo for this interpreter with cmake -DPython_EXECUTABLE="
                         + python), last
