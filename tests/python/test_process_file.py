"""trevo.process_file and `python3 -m trevo`: the command-line host's file path, from Python."""
import os
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import trevo
from conftest import cli_error, make_signal, run_cli, settings_arguments

PARAMS = {"threshold": "-24dB", "ratio": "6:1", "attack": "2ms", "gain": "3dB"}

FILES = [
    pytest.param(44100, 2, "PCM_16", "wav", id="wav-16-bit-stereo"),
    pytest.param(44100, 1, "FLOAT", "wav", id="wav-float-mono"),
    pytest.param(48000, 2, "PCM_24", "flac", id="flac-48k-stereo"),
    pytest.param(22050, 1, "PCM_16", "wav", id="wav-22k-mono"),
]


@pytest.mark.parametrize("rate, channels, subtype, extension", FILES)
def test_the_file_equals_trevo_process(tmp_path, rate, channels, subtype, extension):
    source = tmp_path / f"in.{extension}"
    soundfile.write(source, 0.5 * make_signal(channels=channels, rate=rate), rate,
                    subtype=subtype)
    expected = tmp_path / f"cli.{extension}"
    result = run_cli("process", str(source), str(expected), "--no-progress",
                     *settings_arguments(PARAMS))
    assert result.returncode == 0, result.stderr
    target = tmp_path / f"python.{extension}"
    summary = trevo.process_file(source, target, **PARAMS)
    ours, our_rate = soundfile.read(target, dtype="float64")
    theirs, their_rate = soundfile.read(expected, dtype="float64")
    assert our_rate == their_rate == rate
    np.testing.assert_array_equal(ours, theirs)
    assert summary["sample_rate"] == rate and summary["channels"] == channels
    assert summary["frames"] == len(theirs)
    lines = result.stdout
    assert f"peak {summary['input_peak_dbfs']:6.1f} dBFS" in lines
    assert f"peak {summary['output_peak_dbfs']:6.1f} dBFS" in lines
    assert f"largest {summary['largest_gain_reduction_db']:.1f} dB" in lines
    assert summary["largest_gain_reduction_db"] > 5.0
    assert any("resampling" in note for note in summary["notes"]) == (rate != 44100)


@pytest.mark.parametrize("rate_mode", ["exact", "host-rate", "as-is"])
def test_each_rate_mode_equals_trevo_process_and_the_array_path(tmp_path, rate_mode):
    source = tmp_path / "in.wav"
    samples = 0.5 * make_signal(rate=48000)
    soundfile.write(source, samples, 48000, subtype="FLOAT")
    expected = tmp_path / "cli.wav"
    result = run_cli("process", str(source), str(expected), "--no-progress",
                     "--rate-mode", rate_mode, *settings_arguments(PARAMS))
    assert result.returncode == 0, result.stderr
    summary = trevo.process_file(source, tmp_path / "python.wav", rate_mode=rate_mode, **PARAMS)
    assert summary["rate_mode"] == rate_mode
    ours, _ = soundfile.read(tmp_path / "python.wav", dtype="float32")
    theirs, _ = soundfile.read(expected, dtype="float32")
    np.testing.assert_array_equal(ours, theirs)
    arrays = trevo.process(samples.astype(np.float32), 48000, rate_mode=rate_mode, **PARAMS)
    np.testing.assert_array_equal(arrays, theirs)
    with pytest.raises(ValueError, match="native_rate=True is rate_mode='as-is'"):
        trevo.process_file(source, tmp_path / "both.wav", rate_mode=rate_mode, native_rate=True)


def test_format_chooses_the_sample_format(tmp_path):
    source = tmp_path / "in.wav"
    soundfile.write(source, make_signal(), 44100, subtype="PCM_16")
    trevo.process_file(source, tmp_path / "out.wav", format="float")
    assert soundfile.info(tmp_path / "out.wav").subtype == "FLOAT"


def test_a_killed_runs_temporary_file_is_removed_unless_asked_not_to(tmp_path):
    soundfile.write(tmp_path / "in.wav", make_signal(seconds=0.2), 44100, subtype="PCM_16")
    left = tmp_path / ".out.wav.trevo-Killed"
    left.write_bytes(b"samples of a killed run")
    kept = trevo.process_file(tmp_path / "in.wav", tmp_path / "out.wav", remove_abandoned=False)
    assert left.exists()
    assert not any("removed" in note for note in kept["notes"])
    removed = trevo.process_file(tmp_path / "in.wav", tmp_path / "out.wav")
    assert not left.exists()
    assert any(f"removed '{left}'" in note for note in removed["notes"]), removed["notes"]


def test_bypassed_has_no_gain_reduction(tmp_path):
    source = tmp_path / "in.wav"
    soundfile.write(source, make_signal(), 44100, subtype="FLOAT")
    summary = trevo.process_file(source, tmp_path / "out.wav", bypass="On")
    assert summary["largest_gain_reduction_db"] is None
    np.testing.assert_array_equal(soundfile.read(tmp_path / "out.wav", dtype="float32")[0],
                                  make_signal())


def faults(tmp_path):
    audio = tmp_path / "in.wav"
    soundfile.write(audio, make_signal(seconds=0.1), 44100)
    (tmp_path / "empty.wav").write_bytes(b"")
    (tmp_path / "text.wav").write_text("not audio\n")
    return audio


@pytest.mark.parametrize("input_name, output_name, error", [
    ("missing.wav", "out.wav", OSError),
    ("empty.wav", "out.wav", OSError),
    ("text.wav", "out.wav", OSError),
    ("in.wav", "no-folder/out.wav", OSError),
    ("in.wav", "in.wav", ValueError),
    ("in.wav", "out.xyz", ValueError),
])
def test_faults_say_what_trevo_says(tmp_path, input_name, output_name, error):
    faults(tmp_path)
    source, target = tmp_path / input_name, tmp_path / output_name
    expected = cli_error("process", str(source), str(target), "--no-progress")
    with pytest.raises(error) as raised:
        trevo.process_file(source, target)
    assert str(raised.value) == expected
    assert not os.path.exists(target) or input_name == output_name


def test_an_unknown_format_is_a_value_error(tmp_path):
    source = faults(tmp_path)
    expected = cli_error("process", str(source), str(tmp_path / "out.wav"), "--format", "pcm7")
    with pytest.raises(ValueError) as raised:
        trevo.process_file(source, tmp_path / "out.wav", format="pcm7")
    assert str(raised.value) == expected


def test_python_m_trevo(tmp_path):
    source = faults(tmp_path)
    done = subprocess.run([sys.executable, "-m", "trevo", str(source), str(tmp_path / "out.wav"),
                           "--set", "Treshold=-30dB", "--set", "F Type=12dB bp"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "largest gain reduction" in done.stdout
    refused = subprocess.run([sys.executable, "-m", "trevo", str(source),
                              str(tmp_path / "out2.wav"), "--set", "Ratio=99:1"],
                             capture_output=True, text=True)
    assert refused.returncode == 2
    assert refused.stderr == "trevo: error: " + cli_error(
        "process", str(source), str(tmp_path / "out2.wav"), "--set", "Ratio=99:1") + "\n"
    assert not (tmp_path / "out2.wav").exists()


def test_files_on_several_threads_equal_one_at_a_time(tmp_path):
    from concurrent.futures import ThreadPoolExecutor

    sources = []
    for index in range(8):
        source = tmp_path / f"in-{index}.wav"
        soundfile.write(source, make_signal(seconds=1.0, seed=index, rate=[44100, 48000][index % 2]),
                        [44100, 48000][index % 2], subtype="PCM_24")
        sources.append(source)
    for source in sources:
        trevo.process_file(source, source.with_suffix(".one.wav"), **PARAMS)
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(lambda source: trevo.process_file(source, source.with_suffix(".many.wav"),
                                                        **PARAMS), sources))
    for source in sources:
        np.testing.assert_array_equal(soundfile.read(source.with_suffix(".many.wav"))[0],
                                      soundfile.read(source.with_suffix(".one.wav"))[0])


def test_python_m_trevo_takes_the_key_and_the_detector_options(tmp_path):
    source, key = tmp_path / "in.wav", tmp_path / "key.wav"
    soundfile.write(source, make_signal(seconds=0.5), 44100, subtype="FLOAT")
    soundfile.write(key, make_signal(seconds=0.5, channels=1, seed=3), 44100, subtype="FLOAT")
    detector = ["--key", str(key), "--link", "unlinked", "--lookahead", "2ms", "--set", "Mix=70"]
    expected = tmp_path / "cli.wav"
    result = run_cli("process", str(source), str(expected), "--no-progress", *detector,
                     *settings_arguments(PARAMS))
    assert result.returncode == 0, result.stderr
    done = subprocess.run([sys.executable, "-m", "trevo", str(source), str(tmp_path / "out.wav"),
                           *detector, *settings_arguments(PARAMS)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    ours, _ = soundfile.read(tmp_path / "out.wav", dtype="float32")
    theirs, _ = soundfile.read(expected, dtype="float32")
    np.testing.assert_array_equal(ours, theirs)
    refused = subprocess.run([sys.executable, "-m", "trevo", str(source),
                              str(tmp_path / "out2.wav"), "--set", "Link=sideways"],
                             capture_output=True, text=True)
    assert refused.returncode == 2
    assert refused.stderr == "trevo: error: " + cli_error(
        "process", str(source), str(tmp_path / "out2.wav"), "--set", "Link=sideways") + "\n"
