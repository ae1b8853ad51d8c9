"""What the Python tests share: test signals, and `trevo process` run on the same samples."""
import os
import re
import subprocess

import numpy as np
import pytest
import soundfile

CLI = os.environ["TREVO_CLI"]
MACHINE_RATE = 44100


def make_signal(seconds=2.0, channels=2, rate=MACHINE_RATE, seed=0):
    """Drum-like bursts over a low tone, with a quiet stretch: the detector attacks, decays and
    crosses the knee. Float32, full scale 1.0, (frames,) for mono or (frames, 2)."""
    rng = np.random.default_rng(seed)
    frames = int(seconds * rate)
    t = np.arange(frames) / rate
    tone = 0.2 * np.sin(2 * np.pi * 110.0 * t)
    bursts = np.zeros(frames)
    for start in range(0, frames, rate // 4):
        length = min(rate // 8, frames - start)
        bursts[start:start + length] = rng.uniform(0.3, 0.9) * np.exp(-np.arange(length) / (0.02 * rate))
    noise = rng.standard_normal((frames, 2))
    left = tone + bursts * noise[:, 0]
    right = 0.7 * tone + bursts * noise[:, 1]
    quiet = (t > seconds * 0.6) & (t < seconds * 0.8)
    left[quiet] *= 0.01
    right[quiet] *= 0.01
    stereo = np.stack([left, right], axis=1).astype(np.float32)
    return stereo if channels == 2 else np.ascontiguousarray(stereo[:, 0])


def cli_start_arguments(host_start):
    """The `trevo process` options for the same start as Compressor(host_start=...)."""
    return ["--host-start"] if host_start else []


def run_cli(*arguments):
    return subprocess.run([CLI, *arguments], capture_output=True, text=True)


def cli_error(*arguments):
    """The message of `trevo: error: MESSAGE` from a command line that trevo refuses."""
    result = run_cli(*arguments)
    assert result.returncode != 0, result.stdout
    match = re.search(r"^trevo: error: (.*)$", result.stderr, re.MULTILINE)
    assert match, result.stderr
    return match.group(1)


def settings_arguments(params):
    """`trevo --set` arguments for Compressor keywords (raw={...} as NAME=raw:N)."""
    arguments = []
    for name, value in params.items():
        if name == "raw":
            for raw_name, raw_value in value.items():
                arguments += ["--set", f"{raw_name}=raw:{raw_value}"]
        else:
            arguments += ["--set", f"{name}={value}"]
    return arguments


def cli_process(tmp_path, samples, params, rate=MACHINE_RATE, subtype="FLOAT", extra=()):
    """`trevo process` on the samples written as a WAV file; the output samples as read back
    in the input's type, and the CLI's standard output."""
    source = tmp_path / "cli-in.wav"
    target = tmp_path / "cli-out.wav"
    soundfile.write(source, samples, rate, subtype=subtype)
    result = run_cli("process", str(source), str(target), "--no-progress",
                     *settings_arguments(params), *extra)
    assert result.returncode == 0, result.stderr
    dtype = "float64" if samples.dtype == np.float64 else "float32"
    output, _ = soundfile.read(target, dtype=dtype, always_2d=samples.ndim == 2)
    return output, result.stdout


def largest_reduction(cli_stdout):
    """The summary's "gain reduction  largest X dB", or None for "none"."""
    match = re.search(r"gain reduction\s+largest\s+(\S+) dB", cli_stdout)
    return float(match.group(1)) if match else None


@pytest.fixture
def signal():
    return make_signal
