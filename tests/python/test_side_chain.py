"""The detector beyond the program's own frames, through `trevo process`: a key signal, the
channels' link, lookahead and the dry/wet mix."""
import os
import subprocess

import numpy as np
import pytest
import soundfile

from conftest import CLI, MACHINE_RATE, cli_error, make_signal, run_cli, settings_arguments

PARAMS = {"Treshold": "-30dB", "Ratio": "4:1", "Knee": "6dB", "Attack": "2ms"}


def process(tmp_path, name, samples, *extra, rate=MACHINE_RATE, params=PARAMS):
    """`trevo process` on `samples` as a float WAV file: the output as read back, and the
    standard output."""
    source = tmp_path / f"{name}-in.wav"
    target = tmp_path / f"{name}-out.wav"
    soundfile.write(source, samples, rate, subtype="FLOAT")
    result = run_cli("process", str(source), str(target), "--no-progress",
                     *settings_arguments(params), *extra)
    assert result.returncode == 0, result.stderr
    output, _ = soundfile.read(target, dtype="float32", always_2d=samples.ndim == 2)
    return output, result.stdout


def write(tmp_path, name, samples, rate=MACHINE_RATE):
    path = tmp_path / name
    soundfile.write(path, samples, rate, subtype="FLOAT")
    return str(path)


@pytest.mark.parametrize("rate", [44100, 48000])
def test_the_defaults_said_aloud_give_the_output_without_them(tmp_path, rate):
    samples = make_signal(rate=rate)
    plain, _ = process(tmp_path, "plain", samples, rate=rate)
    said, stdout = process(tmp_path, "said", samples, "--link", "linked", "--lookahead", "0ms",
                           "--mix", "100%", "--set", "Mix=100", rate=rate)
    assert np.array_equal(plain.view(np.uint32), said.view(np.uint32))
    assert "Link linked, Lookahead 0.00 ms, Mix 100.0 %" in stdout


@pytest.mark.parametrize("rate", [44100, 48000])
def test_the_program_as_its_own_key_gives_the_output_without_a_key(tmp_path, rate):
    samples = make_signal(rate=rate)
    plain, _ = process(tmp_path, "plain", samples, rate=rate)
    key = write(tmp_path, "key.wav", samples, rate)
    keyed, stdout = process(tmp_path, "keyed", samples, "--key", key, rate=rate)
    assert f"the key {key}" in stdout
    # One multiplication's rounding: half a float step of the value, and a step's worth
    # for the gain's own rounding.
    allowed = np.spacing(np.abs(plain)) + np.float32(1e-12)
    assert np.all(np.abs(keyed - plain) <= allowed)
    assert not np.array_equal(keyed, np.zeros_like(keyed))


def test_unlinked_channels_are_their_own_mono_runs(tmp_path):
    samples = make_signal()
    samples[:, 0] *= 3.0  # a loud left must not change the right
    unlinked, _ = process(tmp_path, "unlinked", samples, "--link", "unlinked")
    for channel in range(2):
        mono, _ = process(tmp_path, f"mono{channel}", np.ascontiguousarray(samples[:, channel]))
        assert np.array_equal(unlinked[:, channel].view(np.uint32), mono.view(np.uint32))
    linked, _ = process(tmp_path, "linked", samples)
    assert not np.array_equal(linked[:, 1], unlinked[:, 1])


@pytest.mark.parametrize("loud", [0, 1])
def test_unlinked_gain_reduction_meters_the_channel_that_is_compressed(tmp_path, loud):
    import json
    samples = make_signal()
    samples[:, 1 - loud] = 0.0  # one channel silent, the other compressed
    _, stdout = process(tmp_path, "unlinked", samples, "--link", "unlinked", "--json", "-")
    unlinked = json.loads(stdout[stdout.index("{"):])["gain_reduction"]
    _, stdout = process(tmp_path, "mono", np.ascontiguousarray(samples[:, loud]), "--json", "-")
    mono = json.loads(stdout[stdout.index("{"):])["gain_reduction"]
    assert mono["largest_db"] > 3.0
    for figure in ("largest_db", "percentile_95_db", "mean_while_compressing_db"):
        assert unlinked[figure] == pytest.approx(mono[figure], abs=1e-6), figure


def test_the_set_names_and_a_preset_file_set_the_same(tmp_path):
    samples = make_signal()
    shorthand, _ = process(tmp_path, "short", samples, "--link", "unlinked", "--mix", "40%",
                           "--lookahead", "3ms")
    named, _ = process(tmp_path, "named", samples, "--set", "Link=unlinked", "--set", "Mix=40",
                       "--set", "lookahead=0.003s")
    preset = tmp_path / "mine.txt"
    preset.write_text("Link=unlinked\nMix=40%\nLookahead=3ms\n")
    from_file, _ = process(tmp_path, "file", samples, "--preset", str(preset))
    assert np.array_equal(shorthand, named)
    assert np.array_equal(shorthand, from_file)


def rms_db(samples):
    return 10 * np.log10(np.mean(np.square(samples.astype(np.float64))))


def test_mid_side_leaves_a_quiet_side_to_its_own_machine(tmp_path):
    frames = 2 * MACHINE_RATE
    t = np.arange(frames) / MACHINE_RATE
    centre = 0.8 * np.sin(2 * np.pi * 150 * t)
    side = 0.01 * np.sin(2 * np.pi * 1100 * t)
    samples = np.stack([centre + side, centre - side], axis=1).astype(np.float32)
    output, _ = process(tmp_path, "ms", samples, "--link", "mid-side")
    side_in = ((samples[:, 0] - samples[:, 1]) * np.float32(0.5)).astype(np.float32)
    alone, _ = process(tmp_path, "side", side_in)
    side_out = (output[:, 0] - output[:, 1]) * 0.5
    steady = slice(MACHINE_RATE // 2, None)
    assert abs(rms_db(side_out[steady]) - rms_db(alone[steady])) < 0.1
    # Linked, the loud centre would pull the side down with it.
    linked, _ = process(tmp_path, "linked", samples)
    assert rms_db((linked[steady, 0] - linked[steady, 1]) * 0.5) < rms_db(alone[steady]) - 3


def test_six_channels_unlinked_and_linked(tmp_path):
    rng = np.random.default_rng(6)
    base = make_signal(channels=2)
    channels = [base[:, i % 2] * float(rng.uniform(0.2, 2.0)) for i in range(6)]
    channels = [np.roll(channel, 4410 * i) for i, channel in enumerate(channels)]
    samples = np.ascontiguousarray(np.stack(channels, axis=1).astype(np.float32))
    unlinked, _ = process(tmp_path, "unlinked", samples, "--link", "unlinked")
    monos = []
    for channel in range(6):
        mono, _ = process(tmp_path, f"mono{channel}", np.ascontiguousarray(samples[:, channel]))
        assert np.array_equal(unlinked[:, channel].view(np.uint32), mono.view(np.uint32))
        monos.append(mono)
    linked, stdout = process(tmp_path, "linked", samples)
    gains = np.stack([monos[c].astype(np.float64) / samples[:, c] for c in range(6)], axis=1)
    smallest = gains.min(axis=1)
    expected = samples * smallest[:, None]
    assert np.allclose(linked, expected, rtol=3e-7, atol=1e-12)
    assert "wrote" in stdout


def test_mix_none_is_the_dry_input_and_half_is_the_average(tmp_path):
    samples = make_signal()
    full, _ = process(tmp_path, "full", samples, params={**PARAMS, "Gain": "6dB"})
    dry, _ = process(tmp_path, "dry", samples, "--mix", "0%", params={**PARAMS, "Gain": "6dB"})
    half, _ = process(tmp_path, "half", samples, "--mix", "50", params={**PARAMS, "Gain": "6dB"})
    assert np.array_equal(dry.view(np.uint32), samples.view(np.uint32))
    average = (full.astype(np.float64) + dry) / 2
    assert np.all(np.abs(half - average) <= 2 * np.spacing(np.abs(average).astype(np.float32)))


@pytest.mark.parametrize("arguments, message", [
    (["--link", "sideways"], "Link is linked, unlinked or mid-side, not 'sideways'"),
    (["--lookahead", "25ms"], "Lookahead is 0 to 20 ms (e.g. 5ms), not '25ms'"),
    (["--set", "Mix=120%"], "Mix is 0 to 100 % (e.g. 50%), not '120%'"),
])
def test_wrong_values_are_refused(tmp_path, arguments, message):
    source = write(tmp_path, "in.wav", make_signal())
    assert cli_error("process", source, str(tmp_path / "out.wav"), *arguments) == message


def test_a_short_key_is_silence_after_its_end(tmp_path):
    samples = make_signal()
    key = write(tmp_path, "key.wav", np.ascontiguousarray(samples[: MACHINE_RATE // 2]))
    source = write(tmp_path, "in.wav", samples)
    result = run_cli("process", source, str(tmp_path / "out.wav"), "--no-progress",
                     "--key", key, *settings_arguments({**PARAMS, "Gain": "3dB"}))
    assert result.returncode == 0, result.stderr
    assert "the key ends at 0.500 s, before the file" in result.stderr
    output, _ = soundfile.read(tmp_path / "out.wav", dtype="float32")
    # Long after the key's end the detector has decayed: unity with the makeup.
    tail = slice(int(1.5 * MACHINE_RATE), None)
    gain = output[tail] / np.where(samples[tail] == 0, 1, samples[tail])
    assert np.allclose(gain[samples[tail] != 0], 10 ** (3 / 20), rtol=1e-3)


def test_the_json_summary_names_the_detector(tmp_path):
    import json
    samples = make_signal(seconds=0.5)
    key = write(tmp_path, "key.wav", np.ascontiguousarray(samples[:, 0]))
    _, stdout = process(tmp_path, "with", samples, "--key", key, "--link", "unlinked",
                        "--lookahead", "5ms", "--mix", "50%", "--json", "-")
    summary = json.loads(stdout[stdout.index("{"):])
    assert summary["detector"] == {"key": key, "link": "unlinked", "lookahead_ms": 5.0,
                                   "mix_percent": 50.0}
    _, stdout = process(tmp_path, "without", samples, "--json", "-")
    summary = json.loads(stdout[stdout.index("{"):])
    assert summary["detector"] == {"key": None, "link": "linked", "lookahead_ms": 0.0,
                                   "mix_percent": 100.0}


def test_python_files_and_batches_take_the_key_and_the_options(tmp_path):
    import trevo
    from trevo.batch import process_files

    samples = make_signal(seconds=1.0)
    source = write(tmp_path, "in.wav", samples)
    key = write(tmp_path, "key.wav", np.ascontiguousarray(make_signal(seconds=1.0, seed=3)[:, 0]))
    options = ["--key", key, "--link", "mid-side", "--lookahead", "4ms", "--mix", "70%"]
    expected, _ = process(tmp_path, "cli", samples, *options)
    target = tmp_path / "python.wav"
    trevo.process_file(source, target, key=key, link="mid-side", lookahead="4ms", mix=70,
                       **PARAMS_PYTHON)
    ours, _ = soundfile.read(target, dtype="float32")
    assert np.array_equal(ours, expected)
    with pytest.raises(ValueError, match="Link is linked, unlinked or mid-side, not 'up'"):
        trevo.process_file(source, tmp_path / "no.wav", link="up")
    batch = tmp_path / "batch.wav"
    [summary] = process_files([(source, batch, key)], link="mid-side", lookahead=4, mix="70%",
                              **PARAMS_PYTHON)
    assert summary["status"] == "done", summary
    theirs, _ = soundfile.read(batch, dtype="float32")
    assert np.array_equal(theirs, expected)


PARAMS_PYTHON = {"threshold": "-30dB", "ratio": "4:1", "knee": "6dB", "attack": "2ms"}


def test_info_explains_the_detector_controls():
    result = run_cli("info")
    assert result.returncode == 0, result.stderr
    for words in ("--key KEY  the detector hears KEY", "Link       linked (default)",
                  "Lookahead  0 to 20 ms", "Mix        0 to 100 % (default 100)"):
        assert words in result.stdout


DUCK = {"Treshold": "-30dB", "Ratio": "4:1", "Knee": "0dB", "Attack": "2ms", "Decay": "300ms",
        "Gain": "3dB"}


def voice_like_key(frames):
    """Two spoken phrases of a vowel-like tone (180 Hz and its harmonics), digital silence
    before, between and after them."""
    t = np.arange(frames) / MACHINE_RATE
    vowel = sum(0.3 / k * np.sin(2 * np.pi * 180 * k * t) for k in range(1, 5))
    key = np.zeros(frames)
    for start, end in ((0.5, 1.5), (2.5, 3.5)):
        phrase = (t >= start) & (t < end)
        key[phrase] = vowel[phrase]
    return key.astype(np.float32)


def gain_db(output, source, start, end):
    span = slice(int(start * MACHINE_RATE), int(end * MACHINE_RATE))
    return 10 * np.log10(np.mean(np.square(output[span].astype(np.float64))) /
                         np.mean(np.square(source[span].astype(np.float64))))


def test_music_ducks_under_a_voice_key(tmp_path):
    frames = 5 * MACHINE_RATE
    t = np.arange(frames) / MACHINE_RATE
    music = (0.1 * np.sin(2 * np.pi * 440 * t) + 0.05 * np.sin(2 * np.pi * 660 * t))
    music = music.astype(np.float32)
    key = voice_like_key(frames)
    ducked, _ = process(tmp_path, "music", music, "--key", write(tmp_path, "voice.wav", key),
                        params=DUCK)
    # What the curve gives for the voice's level: the voice's own gain through the machine.
    voice, _ = process(tmp_path, "voice", key, params=DUCK)
    for start in (1.0, 3.0):  # the steady second half of each phrase
        expected = gain_db(voice, key, start, start + 0.5)
        assert expected < -8  # the voice is well over the threshold
        assert abs(gain_db(ducked, music, start, start + 0.5) - expected) < 0.5
    # With the key silent the music passes at unity with the makeup.
    for start, end in ((0.0, 0.45), (2.3, 2.45), (4.5, 5.0)):
        assert abs(gain_db(ducked, music, start, end) - 3.0) < 0.01
    # The recovery after a phrase: above the threshold the reduction falls with the detector's
    # level, (1 - 1/4) of its fall in dB; a linear level falling 95 % in the decay time falls
    # 20 log10(e) dB per time constant of a third of it.
    loud = np.abs(music) > 0.02
    after = slice(int(1.5 * MACHINE_RATE), int(1.9 * MACHINE_RATE))
    reduction = 3.0 - 20 * np.log10(np.abs(ducked[after][loud[after]] / music[after][loud[after]]))
    times = (np.arange(frames)[after][loud[after]]) / MACHINE_RATE
    falling = (reduction < 12) & (reduction > 3)
    slope = -np.polyfit(times[falling], reduction[falling], 1)[0]  # dB a second
    decay_ms = 3 * 0.75 * 20 / np.log(10) / slope * 1000
    assert abs(decay_ms - 300) < 0.05 * 300


def test_lookahead_keeps_the_output_aligned_with_the_input(tmp_path):
    rng = np.random.default_rng(2)
    frames = 2 * MACHINE_RATE
    drums = np.zeros(frames)
    for start in range(2000, frames - 5000, MACHINE_RATE // 3):
        drums[start:start + 4000] += rng.standard_normal(4000) * np.exp(
            -np.arange(4000) / (0.01 * MACHINE_RATE))
    drums = (drums / np.abs(drums).max()).astype(np.float32)
    plain, _ = process(tmp_path, "plain", drums, "--preset", "limiter", "--lookahead", "0ms",
                       params={})
    ahead, _ = process(tmp_path, "ahead", drums, "--preset", "limiter", "--lookahead", "5ms",
                       params={})
    assert len(ahead) == len(drums)
    correlation = np.correlate(ahead[:20000].astype(np.float64), drums[:20000], "full")
    assert correlation.argmax() - (20000 - 1) == 0
    # The gain is already down when a hit arrives: its first milliseconds are quieter.
    onset = slice(2000, 2000 + 44)
    assert np.abs(ahead[onset]).max() < np.abs(plain[onset]).max()


def drum_hits(rate, seconds=2.0, seed=2):
    """Noise bursts that die away in about 10 ms, three a second, normalised to 0 dBFS: the
    loudest sample of each hit comes within its first milliseconds."""
    rng = np.random.default_rng(seed)
    frames = int(seconds * rate)
    drums = np.zeros(frames)
    length = rate // 10
    for start in range(rate // 20, frames - length, rate // 3):
        drums[start:start + length] += rng.standard_normal(length) * np.exp(
            -np.arange(length) / (0.01 * rate))
    return (drums / np.abs(drums).max()).astype(np.float32)


def static_curve_output_db(level_db, *arguments):
    """The output level `trevo curve` measures with steady input at `level_db` dBFS."""
    result = run_cli("curve", *arguments, "--from", str(level_db - 0.5), "--to", str(level_db),
                     "--step", "0.5")
    assert result.returncode == 0, result.stderr
    row = [line.split() for line in result.stdout.splitlines()
           if line.split()[:1] == [f"{level_db:.1f}"]]
    return float(row[-1][1])


# At another rate the exact mode's detector hears a copy at the machine's rate, whose band
# ends below the file's: the host-rate mode runs the machine on the file's own samples.
@pytest.mark.parametrize("rate, mode", [(44100, []), (48000, ["--rate-mode", "host-rate"])])
def test_the_limiter_holds_peaks_to_its_curve(tmp_path, rate, mode):
    drums = drum_hits(rate)
    limited, stdout = process(tmp_path, "limited", drums, "--preset", "limiter", *mode,
                              params={}, rate=rate)
    assert "Lookahead 5.00 ms" in stdout
    # The preset's machine settings (`trevo presets` lists them).
    ceiling_db = static_curve_output_db(0.0, *settings_arguments(
        {"F Type": "Passthrough", "Treshold": "-3dB", "Ratio": "25:1", "Knee": "0dB",
         "Attack": "0.1ms", "Decay": "80ms", "Gain": "0dB"}))
    assert ceiling_db < -2.5  # 25:1 over -3 dBFS
    # The preset itself draws the same curve: its lookahead is the host's, set aside there.
    assert static_curve_output_db(0.0, "--preset", "limiter") == ceiling_db
    peak_db = 20 * np.log10(np.abs(limited).max())
    assert abs(peak_db - ceiling_db) <= 0.1
    # OUT lies where IN does.
    span = 4 * rate // 10
    correlation = np.correlate(limited[:span].astype(np.float64), drums[:span], "full")
    assert correlation.argmax() - (span - 1) == 0
    # Without the lookahead the first samples of a hit pass before the gain falls.
    plain, _ = process(tmp_path, "plain", drums, "--preset", "limiter", "--lookahead", "0ms",
                       *mode, params={}, rate=rate)
    assert 20 * np.log10(np.abs(plain).max()) > ceiling_db + 1


def test_a_key_at_another_rate_and_a_batch_of_keys_by_name(tmp_path):
    frames = 4 * MACHINE_RATE
    t = np.arange(frames) / MACHINE_RATE
    music = (0.1 * np.sin(2 * np.pi * 440 * t)).astype(np.float32)
    key = voice_like_key(frames)
    at_44k, _ = process(tmp_path, "key44", music, "--key", write(tmp_path, "k44.wav", key),
                        params=DUCK)
    t48 = np.arange(4 * 48000) / 48000
    key48 = np.interp(t48, t, key).astype(np.float32)
    source = write(tmp_path, "music.wav", music)
    result = run_cli("process", source, str(tmp_path / "o48.wav"), "--no-progress", "--key",
                     write(tmp_path, "k48.wav", key48, 48000), *settings_arguments(DUCK))
    assert result.returncode == 0, result.stderr
    assert "resampling the key from 48000 Hz to the file's 44100 Hz" in result.stderr
    at_48k, _ = soundfile.read(tmp_path / "o48.wav", dtype="float32")
    assert abs(gain_db(at_48k, music, 1.0, 1.5) - gain_db(at_44k, music, 1.0, 1.5)) < 0.1
    # A batch: each IN's key is the file of its name in the keys' folder.
    (tmp_path / "ins").mkdir()
    (tmp_path / "keys").mkdir()
    write(tmp_path, "ins/a.wav", music)
    write(tmp_path, "ins/b.wav", music)
    write(tmp_path, "keys/a.wav", key)
    write(tmp_path, "keys/b.wav", np.zeros_like(key))
    result = run_cli("process", str(tmp_path / "ins/a.wav"), str(tmp_path / "ins/b.wav"), "-o",
                     str(tmp_path / "outs"), "--key-dir", str(tmp_path / "keys"),
                     "--no-progress", *settings_arguments(DUCK))
    assert result.returncode == 0, result.stderr
    ducked, _ = soundfile.read(tmp_path / "outs/a.wav", dtype="float32")
    passed, _ = soundfile.read(tmp_path / "outs/b.wav", dtype="float32")
    assert np.array_equal(ducked, at_44k)
    assert abs(gain_db(passed, music, 0.0, 4.0) - 3.0) < 0.01


def test_python_process_takes_the_key_and_the_options(tmp_path):
    import trevo

    samples = make_signal(seconds=1.0)
    key = np.ascontiguousarray(make_signal(seconds=1.0, seed=5)[:, 0])
    expected, _ = process(tmp_path, "cli", samples, "--key", write(tmp_path, "key.wav", key),
                          "--link", "unlinked", "--lookahead", "2ms", "--mix", "60%")
    ours = trevo.process(samples, 44100, key=key, link="unlinked", lookahead="2ms", mix=60,
                         **PARAMS_PYTHON)
    assert ours.dtype == np.float32 and ours.shape == samples.shape
    assert np.array_equal(ours, expected)
    doubles = trevo.process(samples.astype(np.float64), 44100, key=key, link="unlinked",
                            lookahead="2ms", mix=60, **PARAMS_PYTHON)
    assert doubles.dtype == np.float64 and np.array_equal(doubles, expected)
    with pytest.raises(ValueError, match="key has the frames of the samples"):
        trevo.process(samples, 44100, key=key[:100], **PARAMS_PYTHON)


def test_the_duck_preset_needs_a_key_and_ducks_under_it(tmp_path):
    frames = 4 * MACHINE_RATE
    t = np.arange(frames) / MACHINE_RATE
    music = (0.1 * np.sin(2 * np.pi * 440 * t)).astype(np.float32)
    source = write(tmp_path, "music.wav", music)
    result = run_cli("process", source, str(tmp_path / "out.wav"), "--preset", "duck")
    assert result.returncode == 2
    assert ("trevo: error: the duck preset turns IN down under a key: give it with --key KEY"
            in result.stderr)
    assert not (tmp_path / "out.wav").exists()
    key = voice_like_key(frames)
    ducked, _ = process(tmp_path, "duck", music, "--preset", "duck", "--key",
                        write(tmp_path, "voice.wav", key), params={})
    assert gain_db(ducked, music, 1.0, 1.5) < -10
    assert abs(gain_db(ducked, music, 0.0, 0.45)) < 0.01


def test_the_parallel_preset_mixes_the_dry_signal_back_in(tmp_path):
    samples = make_signal()
    mixed, _ = process(tmp_path, "parallel", samples, "--preset", "parallel", params={})
    wet, _ = process(tmp_path, "wet", samples, "--preset", "parallel", "--mix", "100%",
                     params={})
    average = 0.4 * wet.astype(np.float64) + 0.6 * samples
    assert np.all(np.abs(mixed - average) <= 2 * np.spacing(np.abs(average).astype(np.float32)))
    listing = run_cli("presets").stdout
    assert "Mix=40%" in listing and "--key KEY" in listing


LISTEN = {**PARAMS, "Bypass": "Envelope", "F Type": "12dB bp"}


def listened(tmp_path, name, samples, *extra, rate=MACHINE_RATE):
    """`trevo process` listening to the side-chain signal: the output and the standard error."""
    source = write(tmp_path, f"{name}-in.wav", samples, rate)
    target = tmp_path / f"{name}-out.wav"
    result = run_cli("process", source, str(target), "--no-progress",
                     *settings_arguments(LISTEN), *extra)
    assert result.returncode == 0, result.stderr
    output, _ = soundfile.read(target, dtype="float32", always_2d=samples.ndim == 2)
    return output, result.stderr


@pytest.mark.parametrize("rate", [44100, 48000])
@pytest.mark.parametrize("key_channels", [1, 2])
def test_listening_with_a_key_gives_the_key_as_the_detector_hears_it(tmp_path, rate,
                                                                     key_channels):
    samples = make_signal(rate=rate)
    key = make_signal(rate=rate, seed=7)
    key = key if key_channels == 2 else np.ascontiguousarray(key[:, 0])
    alone, _ = listened(tmp_path, "alone", key, rate=rate)
    output, stderr = listened(tmp_path, "keyed", samples, "--key",
                              write(tmp_path, "key.wav", key, rate), "--lookahead", "5ms",
                              "--link", "unlinked", "--mix", "40%", rate=rate)
    assert "link, lookahead and mix are set aside while listening" in stderr
    assert output.shape == samples.shape
    heard = alone if key_channels == 2 else np.stack([alone, alone], axis=1)
    assert np.array_equal(output.view(np.uint32), heard.view(np.uint32))
    assert not np.array_equal(output, np.zeros_like(output))


@pytest.mark.parametrize("rate", [44100, 48000])
@pytest.mark.parametrize("options", [["--lookahead", "3ms"], ["--mix", "50%"],
                                     ["--link", "mid-side", "--lookahead", "1ms"]])
def test_listening_without_a_key_gives_the_plain_envelope_output(tmp_path, rate, options):
    samples = make_signal(rate=rate)
    plain, _ = listened(tmp_path, "plain", samples, rate=rate)
    output, stderr = listened(tmp_path, "options", samples, *options, rate=rate)
    assert "set aside while listening" in stderr
    assert np.array_equal(output.view(np.uint32), plain.view(np.uint32))


def test_listening_to_a_key_shorter_or_of_another_layout(tmp_path):
    # A short key: the program's length, the key's end heard as silence.
    samples = make_signal()
    short = np.ascontiguousarray(make_signal(seconds=0.5, seed=3)[:, 0])
    output, _ = listened(tmp_path, "short", samples, "--key", write(tmp_path, "k.wav", short))
    alone, _ = listened(tmp_path, "alone", short)
    assert output.shape == samples.shape
    assert np.array_equal(output[: len(short), 1], alone)
    # A stereo key on a mono program is the pair's mean; on six channels it is refused.
    stereo = make_signal(seed=4)
    both, _ = listened(tmp_path, "both", stereo)
    mono, _ = listened(tmp_path, "mono", np.ascontiguousarray(samples[:, 0]), "--key",
                       write(tmp_path, "s.wav", stereo))
    assert np.array_equal(mono, (both[:, 0] + both[:, 1]) * np.float32(0.5))
    six = write(tmp_path, "six.wav", np.ascontiguousarray(np.tile(samples, (1, 3))))
    message = cli_error("process", six, str(tmp_path / "o.wav"), "--key",
                        write(tmp_path, "s2.wav", stereo), *settings_arguments(LISTEN))
    assert "stereo on a mono or stereo program (here 2 channels on 6)" in message


def test_python_listens_to_the_key_as_the_command_line_does(tmp_path):
    import trevo

    samples = make_signal(seconds=1.0)
    key = make_signal(seconds=1.0, seed=5)
    options = {**PARAMS_PYTHON, "bypass": "Envelope", "f_type": "12dB bp"}
    expected = trevo.process(key, 44100, **options)
    assert np.array_equal(trevo.process(samples, 44100, key=key, lookahead="2ms", **options),
                          expected)
    compressor = trevo.Compressor(mix=30, **options)
    streamed = np.concatenate([compressor.process(samples[:7000], key=key[:7000]),
                               compressor.process(samples[7000:], key=key[7000:]),
                               compressor.flush()])
    assert np.array_equal(streamed, expected)
    # Listening is chosen at a stream's start.
    running = trevo.Compressor(**PARAMS_PYTHON)
    running.process(samples[:1000], key=key[:1000])
    with pytest.raises(ValueError, match="Bypass Envelope is chosen at the stream's start"):
        running.set(bypass="Envelope")


def opening_then(signal, frames):
    """`signal`'s first `frames` frames (all of it when shorter), then the whole of it."""
    return np.ascontiguousarray(np.concatenate([signal[:frames], signal]))


FILTERED = ["--set", "F Type=12dB bp"]


# key: None (the detector hears IN), or the key's channels and length in seconds.
@pytest.mark.parametrize("key, options, preroll_ms", [
    ((2, 2.0), [], 500),
    ((2, 2.0), ["--link", "unlinked"], 500),
    ((1, 2.5), [], 500),
    ((1, 0.3), [], 500),  # shorter than the preroll: silence after its end, as in the run
    (None, ["--link", "unlinked"], 500),
    (None, ["--link", "mid-side"], 3000),  # longer than the file: the whole file
    ((2, 2.0), ["--set", "Bypass=Envelope", "--set", "F Type=12dB bp"], 500),
    # With a side-chain filter the detector hears the signal itself, not the window's held
    # peaks: the output's frames then meet only windows of frames after the opening.
    ((2, 2.0), FILTERED + ["--link", "unlinked", "--lookahead", "5ms", "--mix", "50%"], 500),
    (None, FILTERED + ["--link", "mid-side", "--lookahead", "3ms", "--mix", "70%"], 250),
])
def test_a_preroll_is_the_detector_having_heard_its_opening_before(tmp_path, key, options,
                                                                  preroll_ms):
    # The side chain's own state (the lookahead's delay line and window) starts afresh after
    # the preroll; with no lookahead it keeps nothing between frames, and with one each frame
    # kept meets only frames after the opening: a preroll of P frames is the run over (the
    # opening's P frames, then the file), the key likewise, with the first P frames of the
    # output cut off.
    samples = make_signal()
    frames = len(samples)
    opening = min(frames, preroll_ms * MACHINE_RATE // 1000)
    arguments, longer = list(options), list(options)
    if key is not None:
        channels, seconds = key
        heard = make_signal(seconds=seconds, channels=channels, seed=11)
        arguments += ["--key", write(tmp_path, "key.wav", heard)]
        # What the detector hears over the file: the key, silence after its end, cut at IN's.
        padding = max(0, frames - len(heard))
        heard = np.concatenate([heard, np.zeros((padding,) + heard.shape[1:], np.float32)])
        heard = heard[:frames]
        longer += ["--key", write(tmp_path, "longer-key.wav", opening_then(heard, opening))]
    prerolled, _ = process(tmp_path, "prerolled", samples, *arguments, "--preroll",
                           str(preroll_ms))
    after, _ = process(tmp_path, "after", opening_then(samples, opening), *longer)
    assert prerolled.shape == samples.shape
    assert np.array_equal(prerolled.view(np.uint32), after[opening:].view(np.uint32))
    # And the preroll changed the opening: the detector did hear something first.
    plain, _ = process(tmp_path, "plain", samples, *arguments)
    assert not np.array_equal(plain[:2000], prerolled[:2000])


@pytest.mark.parametrize("keyed", [False, True])
def test_a_preroll_at_another_rate_is_the_opening_heard_before(tmp_path, keyed):
    # At 48 kHz the detector's frames are converted for the machine: the opening heard
    # before, through a converter of its own, is the run over (the opening, then the file)
    # but for the converters' start at the join, which the machines have forgotten within a
    # fraction of a second (and a preroll through the run's own converter would leave the
    # detector's frames displaced for good).
    rate, opening = 48000, 24000
    samples = make_signal(seconds=3.0, rate=rate)
    options = ["--link", "unlinked", "--lookahead", "5ms", "--mix", "50%"]
    longer = list(options)
    if keyed:
        key = make_signal(seconds=3.0, rate=rate, seed=9)
        options += ["--key", write(tmp_path, "key.wav", key, rate)]
        longer += ["--key", write(tmp_path, "longer-key.wav", opening_then(key, opening), rate)]
    prerolled, _ = process(tmp_path, "prerolled", samples, *options, "--preroll", "500",
                           rate=rate)
    after, _ = process(tmp_path, "after", opening_then(samples, opening), *longer, rate=rate)
    plain, _ = process(tmp_path, "plain", samples, *options, rate=rate)
    late = slice(rate // 2, None)
    assert np.max(np.abs(prerolled[late] - after[opening:][late])) < 1e-4
    assert not np.array_equal(prerolled, plain)


def test_after_a_preroll_the_held_peaks_start_afresh(tmp_path):
    # With a lookahead and no side-chain filter the detector hears each frame's largest
    # magnitude over the window before it. Two keys whose openings differ only in their last
    # window: a single peak at its start, or the same level held to its end. The machines
    # hear the same held level from both, so after the preroll only what the side chain held
    # over could tell them apart; the run's frames before that window are then the same.
    window = int(0.005 * MACHINE_RATE) + 1  # 5 ms ahead
    opening = MACHINE_RATE // 2  # --preroll 500
    samples = make_signal()
    rng = np.random.default_rng(5)
    quiet = (0.1 * rng.standard_normal(len(samples))).astype(np.float32)
    held = slice(opening - window + 1, opening)
    peak, level = quiet.copy(), quiet.copy()
    peak[held.start] = 0.9
    level[held] = 0.9
    outputs = []
    for name, key in (("peak", peak), ("level", level)):
        output, _ = process(tmp_path, name, samples, "--key", write(tmp_path, f"{name}.wav", key),
                            "--lookahead", "5ms", "--set", "F Type=Passthrough",
                            "--preroll", "500")
        outputs.append(output)
    before = slice(0, opening - 2 * window)
    assert np.array_equal(outputs[0][before].view(np.uint32), outputs[1][before].view(np.uint32))
    assert not np.array_equal(outputs[0], outputs[1])  # the keys differ after it


def steady_gain_db(output, source, start, end):
    """Each channel's level out against in, in dB, over frames start .. end."""
    def rms(x):
        return np.sqrt(np.mean(np.square(x[start:end].astype(np.float64)), axis=0))
    return 20 * np.log10(rms(output) / rms(source))


@pytest.mark.parametrize("rate", [44100, 48000])
@pytest.mark.parametrize("key_rate", [None, "same", "other"])  # None: no key
def test_a_preroll_opens_at_the_settled_gain_reduction(tmp_path, rate, key_rate):
    # Steady tones, the right 20 dB under the left, each channel its own gain (unlinked),
    # 5 ms ahead, half of it mixed: settled, the opening is where the middle of the file is;
    # from a start as after silence the slow attack leaves the opening far less reduced.
    seconds, period = 3.0, rate // 500  # 500 Hz: whole periods in every stretch measured

    def tones(rate, left, right):
        tone = np.sin(2 * np.pi * 500.0 * np.arange(int(seconds * rate)) / rate)
        return np.stack([left * tone, right * tone], axis=1).astype(np.float32)

    samples = tones(rate, 0.5, 0.05)
    options = ["--link", "unlinked", "--lookahead", "5ms", "--mix", "50%"]
    if key_rate is not None:
        at = rate if key_rate == "same" else (48000 if rate == 44100 else 44100)
        key = tones(at, 0.05, 0.5)  # the other way round
        options += ["--key", write(tmp_path, "key.wav", key, at)]
    params = {"Treshold": "-40dB", "Ratio": "8:1", "Knee": "0dB", "Attack": "200ms",
              "Decay": "500ms"}
    settled, _ = process(tmp_path, "settled", samples, *options, "--preroll", "2000",
                         rate=rate, params=params)
    plain, _ = process(tmp_path, "plain", samples, *options, rate=rate, params=params)
    opening = (0, 5 * period)
    middle = (2 * rate, 2 * rate + 100 * period)
    target = steady_gain_db(settled, samples, *middle)
    assert np.all(target < -3.0), target  # the gain reduction is there to be seen
    assert np.all(np.abs(target[0] - target[1]) > 1.0), target  # each channel its own
    assert np.all(np.abs(steady_gain_db(settled, samples, *opening) - target) < 0.1)
    assert np.all(steady_gain_db(plain, samples, *opening) - target > 1.0)
    assert np.allclose(steady_gain_db(plain, samples, *middle), target, atol=0.1)


def test_a_preroll_needs_files_to_read_twice(tmp_path):
    source = write(tmp_path, "in.wav", make_signal(seconds=0.5))
    key = write(tmp_path, "key.wav", make_signal(seconds=0.5, seed=2))
    out = tmp_path / "out.wav"
    for script, message in [
        (f"cat {source} | {CLI} process - {out} --key {key} --preroll 100",
         "--preroll reads the opening twice, which a stream cannot give"),
        (f"{CLI} process {source} {out} --key <(cat {key}) --preroll 100",
         "--preroll reads the key's opening twice, which a stream cannot give"),
    ]:
        result = subprocess.run(["bash", "-c", script], capture_output=True, text=True)
        assert result.returncode == 2, (script, result.stderr)
        assert message in result.stderr, (script, result.stderr)
        assert not out.exists()


def test_python_files_take_a_preroll_with_the_options(tmp_path):
    import trevo

    samples = make_signal(seconds=1.0)
    source = write(tmp_path, "in.wav", samples)
    key = write(tmp_path, "key.wav", make_signal(seconds=1.0, seed=3))
    options = ["--key", key, "--link", "unlinked", "--lookahead", "3ms", "--mix", "60%"]
    expected, _ = process(tmp_path, "cli", samples, *options, "--preroll", "300")
    unrolled, _ = process(tmp_path, "unrolled", samples, *options)
    target = tmp_path / "python.wav"
    trevo.process_file(source, target, key=key, link="unlinked", lookahead="3ms", mix=60,
                       preroll=300, **PARAMS_PYTHON)
    ours, _ = soundfile.read(target, dtype="float32")
    assert np.array_equal(ours, expected)
    assert not np.array_equal(ours, unrolled)


KEEP_DATA = '''
import os, shutil, sys

# The plotting script as `python3 -c SCRIPT ARGS` runs it, with each data file it opens kept.
copying = False


def keep(event, arguments):
    global copying
    path = arguments[0] if arguments else None
    if (event == "open" and not copying and isinstance(path, str) and path.endswith(".csv")
            and os.path.basename(path).startswith("trevo-") and os.path.exists(path)):
        copying = True
        shutil.copy(path, os.environ["KEEP_PICTURE_DATA"])
        copying = False


sys.addaudithook(keep)
code = sys.argv[2]
sys.argv = ["-c"] + sys.argv[3:]
exec(compile(code, "<string>", "exec"), {"__name__": "__main__"})
'''


def picture_data(tmp_path, *arguments):
    """`trevo process ... --plot` with the levels picture's data kept: its columns by name."""
    shim = tmp_path / "keep_data.py"
    shim.write_text(KEEP_DATA)
    interpreter = tmp_path / "python3"
    interpreter.write_text(f"#!/bin/sh\nexec /usr/bin/python3 {shim} \"$@\"\n")
    interpreter.chmod(0o755)
    data = tmp_path / "picture.csv"
    environment = {**os.environ, "TREVO_PYTHON": str(interpreter), "KEEP_PICTURE_DATA": str(data)}
    result = subprocess.run([CLI, *arguments, "--plot", str(tmp_path / "levels.png")],
                            capture_output=True, text=True, env=environment)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "levels.png").exists()
    return np.genfromtxt(data, delimiter=",", names=True)


@pytest.mark.parametrize("rate", [44100, 48000])
def test_the_picture_of_a_side_chain_run_shows_in_out_the_gain_and_the_key(tmp_path, rate):
    # A steady program; a key that sounds from 1.0 s to 2.0 s only, louder than the program;
    # each channel its own gain, 5 ms ahead, half of it mixed.
    seconds, mix = 3.0, 0.5
    t = np.arange(int(seconds * rate)) / rate
    tone = np.sin(2 * np.pi * 1000.0 * t)
    samples = np.stack([0.3 * tone, 0.1 * tone], axis=1).astype(np.float32)
    key = (0.5 * np.sin(2 * np.pi * 500.0 * t) * ((t >= 1.0) & (t < 2.0))).astype(np.float32)
    source, target = write(tmp_path, "in.wav", samples, rate), tmp_path / "out.wav"
    data = picture_data(tmp_path, "process", source, str(target), "--no-progress",
                        "--key", write(tmp_path, "key.wav", key, rate), "--link", "unlinked",
                        "--lookahead", "5ms", "--mix", "50%", *settings_arguments(PARAMS))
    output, _ = soundfile.read(target, dtype="float32")
    column = int(round((data["time_s"][1] - data["time_s"][0]) * rate))
    assert len(data) == -(-len(samples) // column)
    starts = np.arange(len(data)) * column

    def per_column(values, reduce):
        return np.array([reduce(values[s:s + column]) for s in starts])

    # IN's levels and OUT's, as the files hold them.
    assert np.allclose(data["input_max"], per_column(samples, np.max), atol=1e-6)
    assert np.allclose(data["input_min"], per_column(samples, np.min), atol=1e-6)
    assert np.allclose(data["output_max"], per_column(output, np.max), atol=1e-6)
    assert np.allclose(data["output_min"], per_column(output, np.min), atol=1e-6)
    # The gain applied to IN: the compressed part before the mix, of the louder (left)
    # channel; not OUT against IN, which the dry half pulls back towards unity.
    wet = (output[:, 0].astype(np.float64) - (1 - mix) * samples[:, 0]) / mix
    gain = np.where(np.abs(samples[:, 0]) > 1e-3,
                    np.abs(wet) / np.maximum(np.abs(samples[:, 0]), 1e-30), np.inf)
    expected = np.maximum(0.0, -20 * np.log10(per_column(gain, np.min)))
    shown = data["gain_reduction_db"]
    sounding = (data["time_s"] > 1.2) & (data["time_s"] < 1.95)
    silent = ((data["time_s"] > 0.3) & (data["time_s"] < 0.95)) | (data["time_s"] > 2.6)
    assert np.all(shown[sounding] > 6.0), shown[sounding].min()
    assert np.allclose(shown[sounding], expected[sounding], atol=0.02)
    assert np.all(shown[silent] < 0.1)
    # The side chain is the key as the detector hears it (the high-pass leaves 500 Hz).
    side = data["sidechain_dbfs"]
    assert np.allclose(side[sounding], 20 * np.log10(0.5), atol=0.5)
    assert np.all(side[(data["time_s"] > 2.5) | (data["time_s"] < 0.9)] < -60)


@pytest.mark.parametrize("options, six", [
    (["--link", "unlinked"], True),  # six channels: a listening machine each
    (["--set", "Bypass=Envelope", "--set", "F Type=12dB bp"], False),  # OUT is what it hears
])
def test_the_picture_of_other_side_chain_runs(tmp_path, options, six):
    samples = make_signal()
    if six:
        samples = np.ascontiguousarray(np.tile(samples, (1, 3)))
    source, target = write(tmp_path, "in.wav", samples), tmp_path / "out.wav"
    arguments = list(options)
    if not six:
        arguments += ["--key", write(tmp_path, "key.wav", make_signal(seed=6))]
    data = picture_data(tmp_path, "process", source, str(target), "--no-progress",
                        *settings_arguments(PARAMS), *arguments)
    output, _ = soundfile.read(target, dtype="float32")
    column = int(round((data["time_s"][1] - data["time_s"][0]) * MACHINE_RATE))
    starts = np.arange(len(data)) * column
    peaks = np.array([np.abs(output[s:s + column]).max() for s in starts])
    # A column's range takes in 0, as the plain run's picture does.
    assert np.allclose(data["output_max"],
                       [max(0.0, output[s:s + column].max()) for s in starts], atol=1e-6)
    side = data["sidechain_dbfs"]
    if six:
        # The detector hears IN: its level (the high-pass leaves the bursts' noise).
        levels = np.array([np.abs(samples[s:s + column]).max() for s in starts])
        loud = levels > 0.3
        assert np.all(np.abs(side[loud] - 20 * np.log10(levels[loud])) < 6.0)
        assert np.nanmax(data["gain_reduction_db"]) > 3.0
    else:
        assert np.allclose(side, 20 * np.log10(peaks), atol=1e-4)
        assert np.all(np.isnan(data["gain_reduction_db"]))
