#!/usr/bin/python3
"""Times `trevo process` as a whole process against a plain libsndfile copy of the same file.

Every round runs each command once, in a shuffled order, so that a busy moment of a shared
machine falls on no command alone; the table gives medians and each row's ratio to the plain
copy of its own file (read as floats, written in the same format: bench/process/plain_copy.cpp).
Before anything is timed, each command's output is compared with the output of the same
command run on one thread (TREVO_THREADS=1): a command whose output differs is refused. With
--before, the older build's output is compared too, and a difference is only reported (an
older build may mean other samples, by a change of behaviour since).

The output's fsync (trevo puts its data on the disk before the rename) is timed both ways:
"synced" rows run as they are, against a plain copy that syncs too; "no sync" rows preload
libtrevo_no_sync.so, which makes fsync return at once, against a plain copy that does not sync.

  scripts/bench_process.py                           # build-perf/, 9 rounds
  scripts/bench_process.py --build build --before /tmp/old/build --rounds 5
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
import soundfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECONDS = 120.0
SHORT_SECONDS = 1.0

# (name, trevo arguments after IN OUT, input's rate, input's length, goal): the goal is a
# ratio to the plain copy, or ("+", seconds) added to "default settings", or ("ms", wall).
CASES = [
    ("default settings", [], 44100, SECONDS, 1.5),
    ("Bypass On", ["--set", "Bypass=On"], 44100, SECONDS, 1.15),
    ("--plot", ["--plot", "{dir}/levels.png"], 44100, SECONDS, ("+", 0.3)),
    ("--json", ["--json", "{dir}/run.json"], 44100, SECONDS, ("+", 0.3)),
    ("48 kHz, default settings", [], 48000, SECONDS, 2.5),
    ("1 s file", [], 44100, SHORT_SECONDS, ("ms", 8.0)),
]


def make_input(path, rate, seconds):
    """Stereo 16-bit WAV: a bass line, tones in loud and quiet bursts, a noise bed."""
    frames = int(round(seconds * rate))
    t = numpy.arange(frames) / rate
    rng = numpy.random.default_rng(7)
    burst = numpy.where(numpy.fmod(t, 0.5) < 0.2, 0.6, 0.08)
    left = burst * numpy.sin(2 * numpy.pi * 220.0 * t) + 0.2 * numpy.sin(2 * numpy.pi * 55.0 * t)
    right = burst * numpy.sin(2 * numpy.pi * 330.0 * t) + 0.2 * numpy.sin(2 * numpy.pi * 55.0 * t)
    noise = 0.02 * rng.standard_normal((frames, 2))
    samples = numpy.stack([left, right], axis=1) + noise
    soundfile.write(path, samples.astype(numpy.float32), rate, subtype="PCM_16")


def peak_memory(command, environment, output):
    """Peak resident kilobytes of one run, as /usr/bin/time sees it: a child of this script
    would count the script's own pages from before its exec."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        run_once(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + command, environment,
                 output)
        return int(report.read().split()[-1])


def run_once(command, environment, output):
    """Wall seconds of one run; fails on a non-zero exit.

    OUT is removed first: ext4 flushes a file renamed over an existing one (or truncated and
    rewritten) as if it were synced, which would time the disk, not the program."""
    if os.path.exists(output):
        os.remove(output)
    started = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status = os.waitpid(process.pid, 0)
    wall = time.perf_counter() - started
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("bench_process: " + " ".join(command) + " failed:\n" + errors)
    return wall


def same_file(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-perf"))
    parser.add_argument("--before", help="an older build folder, timed beside --build")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--cases", help="comma-separated case names (default: all)")
    parser.add_argument("--folder", help="where inputs and outputs go (default: a new one)")
    arguments = parser.parse_args()

    folder = arguments.folder or tempfile.mkdtemp(prefix="trevo-bench-process-")
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(arguments.build, "bench", "trevo_plain_copy")
    no_sync = os.path.join(arguments.build, "bench", "libtrevo_no_sync.so")
    builds = [("after", arguments.build)]
    if arguments.before:
        builds.insert(0, ("before", arguments.before))
    for path in [copy, no_sync] + [os.path.join(b, "cli", "trevo") for _, b in builds]:
        if not os.path.exists(path):
            sys.exit("bench_process: no " + path + " (build the benchmarks first)")

    cases = CASES
    if arguments.cases:
        wanted = arguments.cases.split(",")
        cases = [c for c in CASES if c[0] in wanted]
    inputs = {}
    for _, _, rate, seconds, _ in cases:
        key = (rate, seconds)
        if key not in inputs:
            path = os.path.join(folder, f"in-{rate}-{seconds:g}s.wav")
            if not os.path.exists(path):
                make_input(path, rate, seconds)
            inputs[key] = path

    plain_environment = dict(os.environ)
    no_sync_environment = dict(os.environ, LD_PRELOAD=no_sync)
    commands = {}  # (label, sync) -> (command, environment)
    for key, path in inputs.items():
        label = f"plain copy {key[0]} Hz {key[1]:g} s"
        out = os.path.join(folder, f"copy-{key[0]}-{key[1]:g}.wav")
        commands[(label, True)] = ([copy, path, out, "--sync"], plain_environment, out)
        commands[(label, False)] = ([copy, path, out], plain_environment, out)

    missing = set()  # (build, case) pairs left out: the build has no such option
    for build_name, build in builds:
        usage = subprocess.run([os.path.join(build, "cli", "trevo"), "process", "--help"],
                               env=dict(os.environ, COLUMNS="200"),
                               stdout=subprocess.PIPE, text=True).stdout
        unknown = [c[0] for c in cases if any(a.startswith("--") and a not in usage
                                                for a in c[1])]
        if unknown:
            print(f"bench_process: {build_name} has no option for " + ", ".join(unknown) +
                  "; left out there", file=sys.stderr)
            missing.update((build_name, name) for name in unknown)

    for name, extra, rate, seconds, _ in cases:
        # The single-threaded path's output, which every timed run must reproduce.
        reference = None
        for build_name, build in builds:
            if (build_name, name) in missing:
                continue
            out_dir = os.path.join(folder, build_name)
            os.makedirs(out_dir, exist_ok=True)
            out = os.path.join(out_dir, name.replace(" ", "_").replace(",", "") + ".wav")
            command = [os.path.join(build, "cli", "trevo"), "process", inputs[(rate, seconds)],
                       out, "--no-progress"] + [a.replace("{dir}", out_dir) for a in extra]
            one_thread = dict(plain_environment, TREVO_THREADS="1")
            run_once(command, one_thread, out)
            single = out + ".single"
            shutil.copyfile(out, single)
            run_once(command, plain_environment, out)
            if not same_file(out, single):
                sys.exit(f"bench_process: {build_name} '{name}' differs from its single-threaded"
                         " output; not timing it")
            if reference is None:
                reference = single
            elif not same_file(reference, single):
                # An older build may mean other samples (a change of behaviour since): it is
                # timed all the same, and said so.
                print(f"bench_process: '{name}' differs between the builds", file=sys.stderr)
            commands[((build_name, name), True)] = (command, plain_environment, out)
            commands[((build_name, name), False)] = (command, no_sync_environment, out)

    walls = {key: [] for key in commands}
    memory = {key: peak_memory(*commands[key]) for key in commands}
    keys = list(commands)
    for round_number in range(arguments.rounds):
        random.shuffle(keys)
        for key in keys:
            command, environment, out = commands[key]
            walls[key].append(run_once(command, environment, out))
        print(f"round {round_number + 1} of {arguments.rounds} done", file=sys.stderr)

    median = {key: statistics.median(values) for key, values in walls.items()}
    print(f"medians of {arguments.rounds} interleaved rounds; ratio to the plain copy of the same"
          " file, synced like it")
    print()
    heading = "| command | " + " | ".join(
        f"{b} synced | {b} no sync" for b, _ in builds) + " | peak memory |"
    print(heading)
    print("|---|" + "---:|---:|" * len(builds) + "---:|")
    for key in inputs:
        label = f"plain copy {key[0]} Hz {key[1]:g} s"
        cells = [f"{median[(label, True)] * 1000:.1f} ms", f"{median[(label, False)] * 1000:.1f} ms"]
        print(f"| {label} | " + " | ".join(cells * len(builds)) +
              f" | {memory[(label, True)] / 1024:.1f} MB |")
    for name, _, rate, seconds, goal in cases:
        label = f"plain copy {rate} Hz {seconds:g} s"
        cells = []
        peak = 0
        for build_name, _ in builds:
            for sync in (True, False):
                if (build_name, name) in missing:
                    cells.append("-")
                    continue
                wall = median[((build_name, name), sync)]
                ratio = wall / median[(label, sync)]
                added = ""
                if isinstance(goal, tuple) and goal[0] == "+":
                    base = median.get(((build_name, "default settings"), sync))
                    added = f", {(wall - base) * 1000:+.0f} ms" if base else ""
                cells.append(f"{wall * 1000:.1f} ms ({ratio:.2f}x{added})")
            # The last build's: the one tested.
            peak = memory.get(((build_name, name), True), peak)
        if isinstance(goal, tuple):
            goal_text = (f" (goal <= +{goal[1] * 1000:.0f} ms)" if goal[0] == "+" else
                         f" (goal <= {goal[1]:g} ms)")
        else:
            goal_text = f" (goal <= {goal}x)" if goal else ""
        print(f"| {name}{goal_text} | " + " | ".join(cells) + f" | {peak / 1024:.1f} MB |")
    if not arguments.folder:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
