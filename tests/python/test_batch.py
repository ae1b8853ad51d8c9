"""trevo.batch on a dask.distributed LocalCluster of two worker processes."""
import fcntl
import logging
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import soundfile
from dask.distributed import Client, LocalCluster

import trevo.batch
from conftest import make_signal, run_cli, settings_arguments

PARAMS = {"threshold": "-26dB", "ratio": "5:1", "F Type": "12dB hp", "f_cut": "150Hz"}
FILE_COUNT = 20
# Some of every kind the command-line host takes: rates, layouts, sample formats, types.
KINDS = [
    (44100, 2, "PCM_16", "wav"),
    (44100, 1, "FLOAT", "wav"),
    (48000, 2, "PCM_24", "flac"),
    (32000, 1, "PCM_16", "aiff"),
]


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as connected:
        yield connected


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """FILE_COUNT files in a folder, and what `trevo process` makes of each."""
    folder = tmp_path_factory.mktemp("corpus")
    inputs, expected = folder / "in", folder / "expected"
    inputs.mkdir()
    expected.mkdir()
    names = []
    for index in range(FILE_COUNT):
        rate, channels, subtype, extension = KINDS[index % len(KINDS)]
        name = f"take-{index:02d}.{extension}"
        level = 0.2 + 0.04 * index
        soundfile.write(inputs / name, level * make_signal(seconds=1.0, channels=channels,
                                                           rate=rate, seed=index),
                        rate, subtype=subtype)
        done = run_cli("process", str(inputs / name), str(expected / name), "--no-progress",
                       *settings_arguments(PARAMS))
        assert done.returncode == 0, done.stderr
        names.append(name)
    return inputs, expected, names


def assert_same_audio(ours, theirs):
    our_samples, our_rate = soundfile.read(ours, dtype="float64")
    their_samples, their_rate = soundfile.read(theirs, dtype="float64")
    assert our_rate == their_rate
    np.testing.assert_array_equal(our_samples, their_samples)


def test_every_file_equals_trevo_process(tmp_path, client, corpus):
    inputs, expected, names = corpus
    pairs = [(inputs / name, tmp_path / name) for name in names]
    results = trevo.batch.process_files(pairs, client, **PARAMS)
    assert [result["status"] for result in results] == ["done"] * FILE_COUNT
    for name, result in zip(names, results):
        assert result["input"] == str(inputs / name) and result["output"] == str(tmp_path / name)
        assert result["seconds"] > 0.0
        assert result["output_peak_dbfs"] < result["input_peak_dbfs"]
        assert result["largest_gain_reduction_db"] > 3.0
        assert_same_audio(tmp_path / name, expected / name)


def test_a_failed_file_is_reported_and_the_others_are_done(tmp_path, client, corpus, caplog):
    inputs, expected, names = corpus
    pairs = [(inputs / names[0], tmp_path / "a.wav"), (tmp_path / "missing.wav", tmp_path / "b.wav"),
             (inputs / names[0], tmp_path / "no-folder" / "c.wav")]
    with caplog.at_level(logging.ERROR, logger="trevo.batch"):
        results = trevo.batch.process_files(pairs, client, **PARAMS)
    assert [result["status"] for result in results] == ["done", "failed", "failed"]
    assert results[1]["error"].startswith("OSError: cannot read '")
    assert results[2]["error"].startswith("OSError: cannot write '")
    assert_same_audio(tmp_path / "a.wav", expected / names[0])
    # A missing input cannot succeed: it ran once. An output that could not be written ran
    # twice: its first attempt and the one retry.
    attempts = [event["output"] for _, event in client.get_events(trevo.batch.ATTEMPTS_TOPIC)]
    assert [attempts.count(str(target)) for _, target in pairs] == [1, 1, 2]
    # One line for each file that failed.
    assert [record.getMessage() for record in caplog.records if record.name == "trevo.batch"] == [
        f"{pairs[1][0]}: {results[1]['error']}", f"{pairs[2][0]}: {results[2]['error']}"]


def temporaries(folder, name):
    return sorted(entry for entry in os.listdir(folder) if entry.startswith(f".{name}.trevo-"))


def test_a_killed_attempts_temporary_file_is_removed_and_a_live_runs_kept(tmp_path, client,
                                                                          corpus):
    inputs, expected, names = corpus
    # A run killed mid-file, as a worker is: its input a pipe fed half of a long file, so that
    # it is still writing OUT's temporary file when it is killed.
    long_input = tmp_path / "long.wav"
    soundfile.write(long_input, np.tile(make_signal(seconds=2.0), (30, 1)), 44100,
                    subtype="PCM_16")
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    output = tmp_path / "out.wav"
    killed = subprocess.Popen([sys.executable, "-c",
                               "import sys, trevo; trevo.process_file(sys.argv[1], sys.argv[2])",
                               str(fifo), str(output)])
    with open(fifo, "wb") as pipe:
        data = long_input.read_bytes()
        pipe.write(data[:len(data) // 2])
        pipe.flush()
        # Until its temporary file holds data (no timing: it may take as long as it takes).
        while not any(os.path.getsize(tmp_path / entry) > 0
                      for entry in temporaries(tmp_path, "out.wav")):
            assert killed.poll() is None, "the run ended before it was killed"
            time.sleep(0.01)
        killed.send_signal(signal.SIGKILL)
        killed.wait()
    left = temporaries(tmp_path, "out.wav")
    assert len(left) == 1
    # Another run's file, held as a live run holds its own.
    live = tmp_path / ".out.wav.trevo-Live01"
    live.write_bytes(b"a live run's samples")
    with open(live, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        # A file whose attempts never reach its output: the batch's end clears it.
        (tmp_path / ".lost.wav.trevo-Lost01").write_bytes(b"left by a killed attempt")
        results = trevo.batch.process_files(
            [(inputs / names[0], output), (tmp_path / "missing.wav", tmp_path / "lost.wav")],
            client, **PARAMS)
        assert [result["status"] for result in results] == ["done", "failed"]
        assert temporaries(tmp_path, "out.wav") == [live.name]
        assert temporaries(tmp_path, "lost.wav") == []
    assert_same_audio(output, expected / names[0])


@pytest.mark.parametrize("link", ["symbolic link of the folder", "hard link of an input"])
def test_an_output_folder_that_links_to_the_inputs_is_refused_before_any_work(tmp_path, corpus,
                                                                               link):
    inputs, _, names = corpus
    folder = tmp_path / "in"
    folder.mkdir()
    for name in names[:3]:
        shutil.copyfile(inputs / name, folder / name)
    before = {name: (folder / name).read_bytes() for name in names[:3]}
    if link.startswith("symbolic"):
        output = tmp_path / "out"
        output.symlink_to(folder)
    else:
        output = tmp_path / "out"
        output.mkdir()
        os.link(folder / names[1], output / names[1])
    done = subprocess.run([sys.executable, "-m", "trevo.batch", str(folder), str(output)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("trevo: error: '"), done.stderr
    assert "which is the input" in done.stderr and len(done.stderr.splitlines()) == 1
    assert {name: (folder / name).read_bytes() for name in names[:3]} == before
    with pytest.raises(ValueError, match="the same file through a link"):
        trevo.batch.process_files(trevo.batch.audio_pairs(folder, output), "tcp://127.0.0.1:1")


def test_parameters_are_checked_before_any_task(tmp_path, client, corpus):
    inputs, _, names = corpus
    with pytest.raises(ValueError, match="is out of range"):
        trevo.batch.process_files([(inputs / names[0], tmp_path / "x.wav")], client,
                                  ratio="99:1")
    assert not (tmp_path / "x.wav").exists()


def test_the_command_on_a_scheduler_address(tmp_path, client, corpus):
    inputs, expected, names = corpus
    output = tmp_path / "out"
    done = subprocess.run(
        [sys.executable, "-m", "trevo.batch", str(inputs), str(output), "--scheduler",
         client.scheduler.address, *settings_arguments(PARAMS)],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == f"{FILE_COUNT} of {FILE_COUNT} files done"
    assert sorted(os.listdir(output)) == names
    for name in names:
        assert_same_audio(output / name, expected / name)


def test_the_command_refuses_what_trevo_refuses(tmp_path, corpus):
    inputs, _, _ = corpus
    done = subprocess.run([sys.executable, "-m", "trevo.batch", str(inputs), str(tmp_path / "o"),
                           "--set", "Ratio"], capture_output=True, text=True)
    assert done.returncode == 2
    expected = run_cli("process", "a.wav", "b.wav", "--set", "Ratio").stderr
    assert done.stderr == expected
    assert not (tmp_path / "o").exists()


def test_the_command_takes_the_detector_options_and_a_key_for_each_file(tmp_path, client):
    inputs, keys, cli_out, ours = (tmp_path / name for name in ("in", "keys", "cli", "ours"))
    for folder in (inputs, keys):
        folder.mkdir()
    names = ["a.wav", "b.wav", "c.wav"]
    for index, name in enumerate(names):
        soundfile.write(inputs / name, make_signal(seconds=0.5, seed=index), 44100,
                        subtype="FLOAT")
        soundfile.write(keys / name, make_signal(seconds=0.5, channels=1, seed=10 + index),
                        44100, subtype="FLOAT")
    detector = ["--key-dir", str(keys), "--link", "mid-side", "--set", "Lookahead=3ms",
                "--mix", "60"]
    done = run_cli("process", *(str(inputs / name) for name in names), "--output-dir",
                   str(cli_out), "--no-progress",
                   *detector, *settings_arguments(PARAMS))
    assert done.returncode == 0, done.stderr
    done = subprocess.run([sys.executable, "-m", "trevo.batch", str(inputs), str(ours),
                           "--scheduler", client.scheduler.address, *detector,
                           *settings_arguments(PARAMS)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    for name in names:
        assert_same_audio(ours / name, cli_out / name)
    refused = subprocess.run([sys.executable, "-m", "trevo.batch", str(inputs), str(ours),
                              "--set", "Mix=140"], capture_output=True, text=True)
    assert refused.returncode == 2
    assert refused.stderr == run_cli("process", "a.wav", "b.wav", "--set", "Mix=140").stderr
