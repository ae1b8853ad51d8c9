#!/usr/bin/python3
"""Measures the LV2 stereo plug-in through lilv's lv2apply at several host rates: the 63 % and
95 % times of the attack asked in ms, and the centre of the band-pass side chain asked at
1000 Hz (heard through "Listen to side chain"), against the cutoff table's step there.

  taskset -c 8-9 scripts/measure_lv2_rates.py --build build
"""
import argparse
import json
import os
import subprocess
import tempfile

import numpy
import soundfile
from scipy import signal

URI = "urn:trevo:nv-trevo:stereo"
SYMBOLS = ["filter_type", "cutoff", "q", "threshold", "ratio", "knee", "attack", "decay",
           "makeup", "mode"]
MACHINE_RATE = 44100


class Plugin:
    def __init__(self, build, folder):
        # lilv 0.24 crashes on a relative LV2_PATH.
        bundles = os.path.abspath(os.path.join(build, "lib", "lv2"))
        self.environment = dict(os.environ, LV2_PATH=bundles)
        self.folder = folder
        self.count = 0

    def apply(self, samples, rate, controls):
        """lv2apply's output for float samples (frames x 2) at `rate`, controls by symbol."""
        self.count += 1
        source = os.path.join(self.folder, f"in-{self.count}.wav")
        target = os.path.join(self.folder, f"out-{self.count}.wav")
        soundfile.write(source, samples, rate, subtype="FLOAT")
        command = ["lv2apply", "-i", source, "-o", target]
        for symbol, value in controls.items():
            command += ["-c", symbol, repr(float(value))]
        subprocess.run(command + [URI], check=True, env=self.environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        output, out_rate = soundfile.read(target, dtype="float32", always_2d=True)
        assert out_rate == rate
        os.remove(source)
        os.remove(target)
        return output


def controls(filter_type, cutoff, q, threshold, ratio, knee, attack, decay, makeup, mode):
    values = [filter_type, cutoff, q, threshold, ratio, knee, attack, decay, makeup, mode]
    return dict(zip(SYMBOLS, values))


def attack_times(plugin, rate, attack_ms):
    """The envelope's 63 % and 95 % times after a step from silence to 0.5, in ms, read back
    from the gain of a hard-knee 2:1 compressor far below it: envelope = threshold / gain^2.
    Frame i's output has heard i + 1 frames of the step (so one frame's time counts)."""
    threshold_db, level = -64.0, 0.5
    lead = int(0.05 * rate)
    step = numpy.zeros((lead + int(rate * max(0.3, 10 * attack_ms / 1000)), 2), numpy.float32)
    step[lead:] = level
    out = plugin.apply(step, rate, controls(4, 1000, 1, threshold_db, 2, 0, attack_ms, 1500, 0,
                                            0))
    gain = out[lead:, 0].astype(numpy.float64) / level
    envelope = 10 ** (threshold_db / 20) / (gain * gain)
    times = []
    for fraction in (0.632121, 0.95):
        i = int(numpy.argmax(envelope >= fraction * level))
        frames = (i - 1) + (fraction * level - envelope[i - 1]) / (envelope[i] - envelope[i - 1])
        times.append(1000.0 * (frames + 1.0) / rate)
    return times


def machine_cutoffs(trevo, folder):
    """The machine's "F Cut" frequency for every raw value, read from trevo's JSON summary."""
    source = os.path.join(folder, "tiny.wav")
    soundfile.write(source, numpy.zeros((64, 2), numpy.float32), MACHINE_RATE, subtype="FLOAT")
    table = []
    for raw in range(128):
        report = subprocess.run([trevo, "process", source, os.path.join(folder, "tiny-out.wav"),
                                 "--no-progress", "--set", f"F Cut={raw}", "--json", "-"],
                                check=True, capture_output=True, text=True).stdout
        cut = [p for p in json.loads(report)["parameters"] if p["name"] == "F Cut"][0]
        table.append(cut["physical"]["value"])
    return numpy.array(table)


def band_centre_swept(plugin, rate, asked_hz, q):
    """Stepped sine through the listening band-pass: each tone's output amplitude over the last
    half of its 0.2 s, a parabola through the loudest and its neighbours (in log level)."""
    frequencies = numpy.arange(asked_hz * 0.85, asked_hz * 1.15 + 0.01, 1.0)
    segment = int(0.2 * rate)
    t = numpy.arange(segment) / rate
    parts = [0.25 * numpy.sin(2 * numpy.pi * hz * t) for hz in frequencies]
    mono = numpy.concatenate(parts)
    out = plugin.apply(numpy.stack([mono, mono], 1).astype(numpy.float32), rate,
                       controls(2, asked_hz, q, 0, 1, 0, 1, 1, 0, 1))[:, 0]
    levels = []
    for index, hz in enumerate(frequencies):
        part = out[index * segment + segment // 2:(index + 1) * segment].astype(numpy.float64)
        tt = t[segment // 2:]
        basis = numpy.stack([numpy.sin(2 * numpy.pi * hz * tt), numpy.cos(2 * numpy.pi * hz * tt)],
                            1)
        coefficients, *_ = numpy.linalg.lstsq(basis, part, rcond=None)
        levels.append(20 * numpy.log10(numpy.hypot(*coefficients) / 0.25))
    levels = numpy.array(levels)
    best = int(numpy.argmax(levels))
    a, b, c = levels[best - 1], levels[best], levels[best + 1]
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return frequencies[best] + offset, b


def band_centre_noise(plugin, rate, asked_hz, q):
    """White noise through the listening band-pass: the response as cross over input spectrum
    (Welch, Hann segments of 2^15 frames), a parabola through its largest magnitude (in dB)
    and the neighbours."""
    generator = numpy.random.default_rng(17)
    noise = generator.uniform(-0.25, 0.25, int(30 * rate)).astype(numpy.float32)
    out = plugin.apply(numpy.stack([noise, noise], 1), rate,
                       controls(2, asked_hz, q, 0, 1, 0, 1, 1, 0, 1))[:, 0]
    frequencies, cross = signal.csd(noise, out, fs=rate, nperseg=1 << 15)
    _, power = signal.welch(noise, fs=rate, nperseg=1 << 15)
    level = 20 * numpy.log10(numpy.abs(cross / power))
    near = numpy.nonzero((frequencies > asked_hz * 0.9) & (frequencies < asked_hz * 1.1))[0]
    best = near[int(numpy.argmax(level[near]))]
    a, b, c = level[best - 1], level[best], level[best + 1]
    return frequencies[best] + 0.5 * (a - c) / (a - 2 * b + c) * (frequencies[1] - frequencies[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--rates", default="44100,48000,96000")
    parser.add_argument("--attacks", default="1,10,100", help="attack times to ask, ms")
    arguments = parser.parse_args()
    rates = [int(rate) for rate in arguments.rates.split(",")]
    with tempfile.TemporaryDirectory(prefix="trevo-lv2-rates-") as folder:
        plugin = Plugin(arguments.build, folder)
        print("\n### LV2 attack through lv2apply (step from silence to 0.5; envelope read back "
              "from a 2:1 hard knee at -64 dBFS)\n")
        print("| rate | asked | 63 % (ms) | 95 % (ms) | 95 % error | raw attack: tenths of a "
              "44.1 kHz ms (clamped to the machine's 1..5000) |")
        print("|---|---|---|---|---|---|")
        for rate in rates:
            for attack in (float(value) for value in arguments.attacks.split(",")):
                t63, t95 = attack_times(plugin, rate, attack)
                raw = round(attack * 10 * rate / MACHINE_RATE)
                clamped = min(max(raw, 1), 5000)
                print(f"| {rate} | {attack:g} ms | {t63:.3f} | {t95:.3f} | "
                      f"{100 * (t95 / attack - 1):+.2f} % | {raw}"
                      + (f" → {clamped}" if clamped != raw else "") + " |")

        table = machine_cutoffs(os.path.join(arguments.build, "cli", "trevo"), folder)
        print("\n### LV2 band-pass asked at 1000 Hz, Q 8, \"Listen to side chain\" "
              "(lv2apply)\n")
        print("| rate | entry (raw) | entry's centre at the rate | table step there | "
              "half step | centre, stepped sine | centre, noise | off 1000 Hz | "
              "off the entry |")
        print("|---|---|---|---|---|---|---|---|---|")
        for rate in rates:
            at_rate = table * rate / MACHINE_RATE
            entry = int(numpy.argmin(numpy.abs(at_rate[1:] - 1000.0))) + 1
            step = (at_rate[entry + 1] - at_rate[entry - 1]) / 2
            swept, _ = band_centre_swept(plugin, rate, 1000.0, 8.0)
            noise = band_centre_noise(plugin, rate, 1000.0, 8.0)
            print(f"| {rate} | {entry} | {at_rate[entry]:.2f} Hz | {step:.1f} Hz | "
                  f"{step / 2:.1f} Hz | {swept:.2f} Hz | {noise:.2f} Hz | "
                  f"{swept - 1000:+.2f} Hz | {swept - at_rate[entry]:+.2f} Hz |")


if __name__ == "__main__":
    main()
