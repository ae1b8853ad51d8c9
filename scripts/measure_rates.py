#!/usr/bin/python3
"""Measures `trevo process` on files at other rates than the machine's 44100 Hz, for one build
or against an older one: steady tones' levels, Bypass On transparency, a step's timing, the
spurs of a loud high tone compressed hard, and the wall time of a 120 s stereo file.

Every figure compares a file's output with what it should be: the input itself (Bypass On, or
a level below the threshold), the same tone run at 44100 Hz (where the output is the machine's
own), or the static curve. Prints Markdown tables. Run it pinned to quiet cores:

  taskset -c 8-9 scripts/measure_rates.py --build build --before /tmp/old/build
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
import soundfile
from scipy.signal import windows

MACHINE_RATE = 44100
# A plain compressor: no side-chain filter, a hard knee, 4:1 above -20 dBFS.
COMPRESS = ["F Type=Passthrough", "Treshold=-20dB", "Ratio=4:1", "Knee=0dB", "Attack=10ms",
            "Decay=100ms", "Gain=0dB", "Bypass=Off"]
# Hard and fast, for spurs: 25:1 above -30 dBFS, 0.5 ms attack, 30 ms decay.
HARD = ["F Type=Passthrough", "Treshold=-30dB", "Ratio=25:1", "Knee=0dB", "Attack=0.5ms",
        "Decay=30ms", "Gain=0dB", "Bypass=Off"]
BYPASS = ["Bypass=On"]


def db(value):
    return 20.0 * numpy.log10(value) if value > 0 else -numpy.inf


class Runner:
    def __init__(self, name, build, folder):
        self.name = name
        self.trevo = os.path.join(build, "cli", "trevo")
        self.folder = folder
        self.count = 0

    def process(self, samples, rate, sets):
        """Output of `trevo process` for float samples (frames x 2) at `rate`."""
        self.count += 1
        stem = os.path.join(self.folder, f"{self.name}-{self.count}")
        soundfile.write(stem + "-in.wav", samples, rate, subtype="FLOAT")
        command = [self.trevo, "process", stem + "-in.wav", stem + "-out.wav", "--no-progress"]
        for value in sets:
            command += ["--set", value]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        output, out_rate = soundfile.read(stem + "-out.wav", dtype="float32", always_2d=True)
        assert out_rate == rate, (out_rate, rate)
        os.remove(stem + "-in.wav")
        os.remove(stem + "-out.wav")
        return output


def tone(rate, seconds, parts):
    """Stereo float32 sum of (frequency, dBFS peak) tones, both channels alike."""
    t = numpy.arange(int(round(rate * seconds))) / rate
    mono = sum(10 ** (level / 20) * numpy.sin(2 * numpy.pi * hz * t) for hz, level in parts)
    return numpy.stack([mono, mono], axis=1).astype(numpy.float32)


def amplitude(signal, rate, hz, begin, end):
    """Peak amplitude of the component at `hz` over [begin, end) s, by least squares."""
    frames = numpy.arange(int(begin * rate), int(end * rate))
    t = frames / rate
    basis = numpy.stack([numpy.sin(2 * numpy.pi * hz * t), numpy.cos(2 * numpy.pi * hz * t),
                         numpy.ones_like(t)], axis=1)
    coefficients, *_ = numpy.linalg.lstsq(basis, signal[frames].astype(numpy.float64),
                                          rcond=None)
    return float(numpy.hypot(coefficients[0], coefficients[1])), basis @ coefficients


def steady_tones(runners, rates):
    """Level of each tone's output, against the input (below threshold, Bypass On) and the same
    tone at 44100 Hz and the static curve (compressing)."""
    print("\n### Steady tones (level error in dB; compressing: -6 dBFS in, 4:1 above -20 dBFS)\n")
    print("Below: -40 dBFS in, output level minus input's. Compress vs 44.1k: output level minus "
          "the same tone's at 44100 Hz (same build). Static: minus -16.5 dBFS. Bypass On: "
          "largest sample error in dB below the tone's peak over the steady second and over the "
          "whole file (its edges), or 'exact'.\n")
    print("| rate | tone | build | below thr. | compress vs 44.1k | compress vs static | "
          "Bypass On steady | Bypass On whole |")
    print("|---|---|---|---|---|---|---|---|")
    seconds, begin, end = 3.0, 1.5, 2.5
    reference = {}
    for runner in runners:
        for hz in (100, 1000, 10000, 20000):
            out = runner.process(tone(MACHINE_RATE, seconds, [(hz, -6)]), MACHINE_RATE, COMPRESS)
            reference[(runner.name, hz)] = amplitude(out[:, 0], MACHINE_RATE, hz, begin, end)[0]
    for rate in rates:
        tones = [100, 1000, 10000, 20000] + ([30000] if rate >= 88200 else [])
        for hz in tones:
            for runner in runners:
                quiet_in = tone(rate, seconds, [(hz, -40)])
                loud_in = tone(rate, seconds, [(hz, -6)])
                quiet = runner.process(quiet_in, rate, COMPRESS)
                loud = runner.process(loud_in, rate, COMPRESS)
                passed = runner.process(loud_in, rate, BYPASS)
                below = db(amplitude(quiet[:, 0], rate, hz, begin, end)[0] / 10 ** (-40 / 20))
                loud_level = db(amplitude(loud[:, 0], rate, hz, begin, end)[0])
                ref = reference.get((runner.name, hz))
                versus = f"{loud_level - db(ref):+.3f}" if ref else "n/a"
                bypass = []
                for frames in (slice(int(begin * rate), int(end * rate)), slice(None)):
                    error = numpy.max(numpy.abs(passed[frames] - loud_in[frames]))
                    bypass.append("exact" if error == 0 else f"{db(error / 10 ** (-6 / 20)):.1f}")
                print(f"| {rate} | {hz} Hz | {runner.name} | {below:+.3f} | {versus} | "
                      f"{loud_level + 16.5:+.3f} | {bypass[0]} | {bypass[1]} |")


def noise_and_band(runners, rates):
    """White noise with Bypass On; a 30 kHz tone under a loud 1 kHz one while compressing."""
    print("\n### Bypass On on white noise (error energy over signal energy, dB)\n")
    print("| rate | build | error | bit-exact |")
    print("|---|---|---|---|")
    generator = numpy.random.default_rng(15)
    for rate in rates:
        noise = (generator.uniform(-0.5, 0.5, (rate * 3, 2))).astype(numpy.float32)
        for runner in runners:
            out = runner.process(noise, rate, BYPASS)
            error = numpy.sum((out.astype(numpy.float64) - noise) ** 2) / numpy.sum(
                noise.astype(numpy.float64) ** 2)
            exact = bool(numpy.array_equal(out, noise))
            text = "-inf" if error == 0 else f"{10 * numpy.log10(error):.1f}"
            print(f"| {rate} | {runner.name} | {text} | {'yes' if exact else 'no'} |")
    print("\n### Above 22.05 kHz: 1 kHz at -6 dBFS with 30 kHz at -20 dBFS, compressing\n")
    print("| rate | build | 1 kHz gain | 30 kHz gain | 30 kHz out level |")
    print("|---|---|---|---|---|")
    for rate in [r for r in rates if r >= 88200]:
        both = tone(rate, 2.5, [(1000, -6), (30000, -20)])
        for runner in runners:
            out = runner.process(both, rate, COMPRESS)
            low = db(amplitude(out[:, 0], rate, 1000, 1.5, 2.5)[0]) + 6
            high_level = db(amplitude(out[:, 0], rate, 30000, 1.5, 2.5)[0])
            print(f"| {rate} | {runner.name} | {low:+.3f} dB | {high_level + 20:+.3f} dB | "
                  f"{high_level:.1f} dBFS |")


def gain_track(out, signal, rate):
    """Gain reduction in dB at the frames where the input is far from a zero crossing."""
    left_in = signal[:, 0].astype(numpy.float64)
    left_out = out[:, 0].astype(numpy.float64)
    # Each frame's level: the loudest input within a period of the 1 kHz tone around it.
    span = int(rate / 1000) + 1
    padded = numpy.pad(numpy.abs(left_in), span)
    local = numpy.max(numpy.lib.stride_tricks.sliding_window_view(padded, 2 * span + 1), axis=1)
    use = numpy.abs(left_in) > 0.5 * local[: len(left_in)]
    frames = numpy.nonzero(use)[0]
    return frames / rate, -20 * numpy.log10(numpy.abs(left_out[frames] / left_in[frames]))


def crossing(times, values, after, level, rising):
    """First time after `after` at which `values` passes `level`, interpolated."""
    start = numpy.searchsorted(times, after)
    for i in range(max(start, 1), len(times)):
        if (values[i] >= level) if rising else (values[i] <= level):
            before_t, before_v = times[i - 1], values[i - 1]
            return before_t + (level - before_v) / (values[i] - before_v) * (times[i] - before_t)
    return numpy.nan


def step_timing(runners, rates):
    """A 1 kHz tone from -40 to -6 dBFS at 1.5 s and back at 2.5 s: the reduction's 63 % and
    95 % points of its rise and its fall, in ms after each step."""
    print("\n### Step timing (1 kHz, -40 -> -6 dBFS at 1.5 s, back at 2.5 s; ms after the step)\n")
    print("| rate | build | rise 63 % | rise 95 % | fall 63 % | fall 95 % | final GR dB |")
    print("|---|---|---|---|---|---|---|")
    for rate in [MACHINE_RATE] + list(rates):
        t = numpy.arange(int(rate * 4.0)) / rate
        level = numpy.where((t >= 1.5) & (t < 2.5), 10 ** (-6 / 20), 10 ** (-40 / 20))
        mono = level * numpy.sin(2 * numpy.pi * 1000 * t)
        signal = numpy.stack([mono, mono], axis=1).astype(numpy.float32)
        for runner in runners:
            times, reduction = gain_track(runner.process(signal, rate, COMPRESS), signal, rate)
            final = numpy.median(reduction[(times > 2.3) & (times < 2.5)])
            row = []
            for fraction in (0.632, 0.95):
                row.append(crossing(times, reduction, 1.5, fraction * final, True) - 1.5)
            for fraction in (0.632, 0.95):
                row.append(crossing(times, reduction, 2.5, (1 - fraction) * final, False) - 2.5)
            print(f"| {rate} | {runner.name} | " +
                  " | ".join(f"{1000 * value:.3f}" for value in row) + f" | {final:.3f} |")


def spurs(runners, rates):
    """A loud high tone compressed hard: everything in the output but the tone itself."""
    print("\n### Spurs of a loud high tone compressed hard (-3 dBFS in; 25:1 above -30 dBFS, "
          "0.5 ms / 30 ms)\n")
    print("Largest component of output minus the fitted tone, dB below the tone (Kaiser window, "
          "1 s steady), with its frequency; in band: below 20 kHz; above: over 22.05 kHz, where "
          "the machine's rate holds nothing.\n")
    print("| rate | tone | build | largest spur | at Hz | largest < 20 kHz | at Hz | "
          "largest > 22.05 kHz | at Hz |")
    print("|---|---|---|---|---|---|---|---|---|")
    for rate in [MACHINE_RATE] + list(rates):
        for hz in (10000, 18000):
            for runner in runners:
                out = runner.process(tone(rate, 2.0, [(hz, -3)]), rate, HARD)
                level, fitted = amplitude(out[:, 0], rate, hz, 1.0, 2.0)
                residual = out[int(rate * 1.0):int(rate * 2.0), 0] - fitted
                window = windows.kaiser(len(residual), 20)
                spectrum = numpy.abs(numpy.fft.rfft(residual * window)) * 2 / numpy.sum(window)
                frequencies = numpy.fft.rfftfreq(len(residual), 1 / rate)
                # Leave the tone's own bin and the leakage of the fit's edges out.
                keep = numpy.abs(frequencies - hz) > 20
                keep &= frequencies > 20
                worst = numpy.argmax(numpy.where(keep, spectrum, 0))
                band = keep & (frequencies < 20000)
                worst_band = numpy.argmax(numpy.where(band, spectrum, 0))
                above = keep & (frequencies > MACHINE_RATE / 2)
                high = "n/a | n/a"
                if numpy.any(above):
                    worst_above = numpy.argmax(numpy.where(above, spectrum, 0))
                    high = (f"{db(spectrum[worst_above] / level):.1f} | "
                            f"{frequencies[worst_above]:.0f}")
                print(f"| {rate} | {hz} Hz | {runner.name} | "
                      f"{db(spectrum[worst] / level):.1f} | {frequencies[worst]:.0f} | "
                      f"{db(spectrum[worst_band] / level):.1f} | {frequencies[worst_band]:.0f} | "
                      f"{high} |")


def gain_agreement(runners, rates):
    """Each frame's gain (output over input, where the input is above -60 dBFS) against the
    first build's, on noise whose level swings over 40 dB: the largest difference in dB."""
    print("\n### Gain against the first build (noise swinging -46 to -6 dBFS, 6 s; largest "
          "difference of any frame's gain, dB)\n")
    print("| rate | settings | " + " | ".join(runner.name for runner in runners[1:]) + " |")
    print("|---|---|" + "---|" * (len(runners) - 1))
    generator = numpy.random.default_rng(23)
    typical = ["Treshold=-20dB", "Ratio=4:1", "Attack=10ms", "Decay=100ms", "Knee=6dB"]
    for rate in rates:
        t = numpy.arange(int(rate * 6.0)) / rate
        envelope = 10 ** ((-26 + 20 * numpy.sin(2 * numpy.pi * 1.3 * t)) / 20)
        signal = (generator.standard_normal((len(t), 2)) * 0.3 * envelope[:, None])
        signal = numpy.clip(signal, -1, 1).astype(numpy.float32)
        use = numpy.abs(signal[:, 0]) > 1e-3
        for label, sets in (("4:1 hard knee", COMPRESS), ("typical", typical),
                            ("hard and fast", HARD)):
            gains = []
            for runner in runners:
                out = runner.process(signal, rate, sets)
                gains.append(20 * numpy.log10(numpy.abs(out[use, 0].astype(numpy.float64) /
                                                        signal[use, 0])))
            print(f"| {rate} | {label} | " + " | ".join(
                f"{numpy.max(numpy.abs(gain - gains[0])):.5f}" for gain in gains[1:]) + " |")


def instruction_count(command):
    """Instructions executed by `command`, counted by valgrind (no cache simulation)."""
    report = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no",
                             "--cachegrind-out-file=/dev/null"] + command, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    line = [text for text in report.splitlines() if "I   refs:" in text][0]
    return int(line.split(":")[1].replace(",", ""))


def speed(runners, rounds, no_sync, instructions):
    """Wall time of `trevo process` on a 120 s stereo file, rounds interleaved, medians; with
    `no_sync` (bench's libtrevo_no_sync.so) also with fsync returning at once; with
    `instructions`, the instructions of one run each (steady where wall times are not)."""
    print(f"\n### Speed (120 s stereo float WAV, compressing; median of {rounds} interleaved "
          "runs)\n")
    print("Wall time (its minimum; median user + system CPU time)" +
          ("; instructions: valgrind's cachegrind, one run each." if instructions else ".") + "\n")
    print("| rate | fsync | " + " | ".join(runner.name for runner in runners) + " |")
    print("|---|---|" + "---|" * len(runners))
    generator = numpy.random.default_rng(17)
    environments = [("synced", dict(os.environ))]
    if no_sync:
        environments.append(("no sync", dict(os.environ, LD_PRELOAD=os.path.abspath(no_sync))))
    for rate in (MACHINE_RATE, 48000, 96000):
        frames = rate * 120
        t = numpy.arange(frames) / rate
        envelope = 10 ** ((-30 + 24 * (0.5 + 0.5 * numpy.sin(2 * numpy.pi * 0.7 * t))) / 20)
        noise = generator.standard_normal((frames, 2)) * envelope[:, None]
        path = os.path.join(runners[0].folder, f"speed-{rate}.wav")
        soundfile.write(path, noise.astype(numpy.float32), rate, subtype="FLOAT")
        del noise, envelope, t
        for label, environment in environments:
            times = {runner.name: [] for runner in runners}
            cpu = {runner.name: [] for runner in runners}
            for round_index in range(rounds):
                order = runners if round_index % 2 == 0 else runners[::-1]
                for runner in order:
                    out = os.path.join(runner.folder, f"speed-{runner.name}-out.wav")
                    command = [runner.trevo, "process", path, out, "--no-progress"]
                    for value in COMPRESS:
                        command += ["--set", value]
                    used = resource.getrusage(resource.RUSAGE_CHILDREN)
                    begin = time.perf_counter()
                    subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=environment)
                    times[runner.name].append(time.perf_counter() - begin)
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                    cpu[runner.name].append(after.ru_utime + after.ru_stime - used.ru_utime -
                                            used.ru_stime)
                    os.remove(out)
            print(f"| {rate} | {label} | " + " | ".join(
                f"{statistics.median(times[runner.name]):.3f} s "
                f"(min {min(times[runner.name]):.3f}; "
                f"CPU {statistics.median(cpu[runner.name]):.3f})"
                for runner in runners) + " |")
        if instructions:
            counts = []
            for runner in runners:
                out = os.path.join(runner.folder, f"speed-{runner.name}-out.wav")
                command = [runner.trevo, "process", path, out, "--no-progress"]
                for value in COMPRESS:
                    command += ["--set", value]
                counts.append(instruction_count(command))
                os.remove(out)
            print(f"| {rate} | instructions | " +
                  " | ".join(f"{count / 1e9:.3f} G ({count / counts[0] - 1:+.1%})"
                             for count in counts) + " |")
        os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build to measure")
    parser.add_argument("--before", help="an older build to measure beside it")
    parser.add_argument("--rates", default="48000,88200,96000")
    parser.add_argument("--rounds", type=int, default=5, help="speed rounds")
    parser.add_argument("--only", default="tones,noise,step,gains,spurs,speed")
    parser.add_argument("--no-sync", help="bench's libtrevo_no_sync.so: speed without fsync too")
    parser.add_argument("--instructions", action="store_true",
                        help="also count each build's instructions with valgrind")
    arguments = parser.parse_args()
    rates = [int(rate) for rate in arguments.rates.split(",")]
    with tempfile.TemporaryDirectory(prefix="trevo-rates-") as folder:
        runners = []
        if arguments.before:
            runners.append(Runner("old", arguments.before, folder))
        runners.append(Runner("new", arguments.build, folder))
        parts = arguments.only.split(",")
        if "tones" in parts:
            steady_tones(runners, rates)
        if "noise" in parts:
            noise_and_band(runners, rates)
        if "step" in parts:
            step_timing(runners, rates)
        if "gains" in parts and len(runners) > 1:
            gain_agreement(runners, rates)
        if "spurs" in parts:
            spurs(runners, rates)
        if "speed" in parts:
            speed(runners, arguments.rounds, arguments.no_sync, arguments.instructions)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
