#!/usr/bin/python3
"""Times `trevo process` as a whole process against a plain libsndfile copy of the same file,
and beside two compressors users already have: ffmpeg's acompressor and sox's compand.

Every round runs each command once, in a shuffled order, so that a busy moment of a shared
machine falls on no command alone; the table gives medians of wall time and of processor time
(user + system, the process and every thread and child it waited for) and each row's ratio to
the plain copy of its own file (read as floats, written in the same format:
bench/process/plain_copy.cpp). The peers run with settings of the same sound ("typical":
threshold -20 dBFS, 4:1, a 6 dB knee, 10 ms attack, 100 ms release); the rows of typical
settings give trevo's processor time against acompressor's. The batch rows run 40 files of
30 s with -j 1, 4 and 8 against `xargs -P N` of plain copies of the same files.
Before anything is timed, each command's output is compared with the output of the same
command run on one thread (TREVO_THREADS=1): a command whose output differs is refused. With
--before, the older build's output is compared too, and a difference is only reported (an
older build may mean other samples, by a change of behaviour since).

The output's fsync (trevo puts its data on the disk before the rename) is timed both ways:
"synced" rows run as they are, against a plain copy that syncs too; "no sync" rows preload
libtrevo_no_sync.so, which makes fsync return at once, against a plain copy that does not sync.

  scripts/bench_process.py                           # build-perf/, 9 rounds
  scripts/bench_process.py --build build --before /tmp/old/build --rounds 5
  scripts/bench_process.py --cases "typical settings,batch" --rounds 3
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
BATCH_FILES = 40
BATCH_SECONDS = 30.0
BATCH_JOBS = (1, 4, 8)

TYPICAL = ["--set", "Treshold=-20dB", "--set", "Ratio=4:1", "--set", "Attack=10ms",
           "--set", "Decay=100ms", "--set", "Knee=6dB"]

# (name, trevo arguments after IN OUT, input's rate, length and sample format, goal): the goal
# is a ratio of wall time to the plain copy, ("+", seconds) added to "default settings",
# ("ms", wall), ("cpu", ratio) of processor time to acompressor's on the same file, or
# ("row", name, ratio) of wall time to another row's in the same run (processor time shown
# beside it).
CASES = [
    ("default settings", [], 44100, SECONDS, "PCM_16", 1.4),
    ("Bypass On", ["--set", "Bypass=On"], 44100, SECONDS, "PCM_16", 1.15),
    ("--plot", ["--plot", "{dir}/levels.png"], 44100, SECONDS, "PCM_16", ("+", 0.3)),
    ("--json", ["--json", "{dir}/run.json"], 44100, SECONDS, "PCM_16", ("+", 0.3)),
    ("typical settings", TYPICAL, 44100, SECONDS, "PCM_16", ("cpu", 0.5)),
    # The detector's own machines on a key (IN itself), unlinked, 5 ms ahead, half mixed: within
    # 15 % of the typical row's time.
    ("typical settings + key + unlinked + lookahead + mix",
     TYPICAL + ["--key", "{input}", "--link", "unlinked", "--lookahead", "5ms", "--mix", "50%"],
     44100, SECONDS, "PCM_16", ("row", "typical settings", 1.15)),
    ("48 kHz, default settings", [], 48000, SECONDS, "PCM_16", 2.5),
    ("48 kHz 24-bit typical settings", TYPICAL, 48000, SECONDS, "PCM_24", ("cpu", 0.8)),
    ("1 s file", [], 44100, SHORT_SECONDS, "PCM_16", 1.4),
]

# The peers, with the typical settings in their own words, on the inputs of the typical rows.
# Neither syncs its output: they stand beside trevo's "no sync" column.
FFMPEG_FILTER = "acompressor=threshold=0.1:ratio=4:attack=10:release=100:knee=2"
SOX_EFFECT = ["compand", "0.01,0.1", "6:-20,-20,0,-15"]
FFMPEG_CODECS = {"PCM_16": "pcm_s16le", "PCM_24": "pcm_s24le"}


def peer_commands(path, subtype, out_dir):
    """(label, command, OUT) of each peer on one input, OUT in the input's sample format."""
    ffmpeg_out = os.path.join(out_dir, "ffmpeg-" + os.path.basename(path))
    sox_out = os.path.join(out_dir, "sox-" + os.path.basename(path))
    return [
        ("ffmpeg acompressor", ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-af",
                                FFMPEG_FILTER, "-c:a", FFMPEG_CODECS[subtype], ffmpeg_out],
         ffmpeg_out),
        ("sox compand", ["sox", path, sox_out] + SOX_EFFECT, sox_out),
    ]


def make_input(path, rate, seconds, subtype="PCM_16"):
    """Stereo WAV: a bass line, tones in loud and quiet bursts, a noise bed."""
    frames = int(round(seconds * rate))
    t = numpy.arange(frames) / rate
    rng = numpy.random.default_rng(7)
    burst = numpy.where(numpy.fmod(t, 0.5) < 0.2, 0.6, 0.08)
    left = burst * numpy.sin(2 * numpy.pi * 220.0 * t) + 0.2 * numpy.sin(2 * numpy.pi * 55.0 * t)
    right = burst * numpy.sin(2 * numpy.pi * 330.0 * t) + 0.2 * numpy.sin(2 * numpy.pi * 55.0 * t)
    noise = 0.02 * rng.standard_normal((frames, 2))
    samples = numpy.stack([left, right], axis=1) + noise
    soundfile.write(path, samples.astype(numpy.float32), rate, subtype=subtype)


def peak_memory(command, environment, output):
    """Peak resident kilobytes of one run, as /usr/bin/time sees it: a child of this script
    would count the script's own pages from before its exec."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        run_once(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + command, environment,
                 output)
        return int(report.read().split()[-1])


def remove_output(output):
    """OUT is removed before each run: ext4 flushes a file renamed over an existing one (or
    truncated and rewritten) as if it were synced, which would time the disk, not the
    program. A folder (a batch's) is emptied."""
    if os.path.isdir(output):
        for name in os.listdir(output):
            os.remove(os.path.join(output, name))
    elif os.path.exists(output):
        os.remove(output)


def run_once(command, environment, output):
    """(wall seconds, processor seconds) of one run; fails on a non-zero exit. Processor time is
    user + system of the process and of all it waited for (wait4's account), threads included."""
    remove_output(output)
    started = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("bench_process: " + " ".join(command) + " failed:\n" + errors)
    return wall, usage.ru_utime + usage.ru_stime


def same_file(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


def batch_inputs(folder):
    """The batch rows' 40 files of 30 s (one made, the rest hard links: the same bytes, read
    anew)."""
    batch_dir = os.path.join(folder, "batch-in")
    os.makedirs(batch_dir, exist_ok=True)
    first = os.path.join(batch_dir, "take-00.wav")
    if not os.path.exists(first):
        make_input(first, 44100, BATCH_SECONDS)
    paths = [first]
    for number in range(1, BATCH_FILES):
        path = os.path.join(batch_dir, f"take-{number:02d}.wav")
        if not os.path.exists(path):
            os.link(first, path)
        paths.append(path)
    return paths


def ratio_text(value, base):
    return f"{value / base:.2f}x" if base else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-perf"))
    parser.add_argument("--before", help="an older build folder, timed beside --build")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--cases", help="comma-separated case names, 'peers' and 'batch' "
                        "included (default: all)")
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

    wanted = arguments.cases.split(",") if arguments.cases else None
    cases = [c for c in CASES if wanted is None or c[0] in wanted]
    with_peers = (wanted is None or "peers" in wanted) and any(
        isinstance(c[5], tuple) and c[5][0] == "cpu" for c in cases)
    with_batch = wanted is None or "batch" in wanted
    for tool in (["ffmpeg", "sox"] if with_peers else []):
        if shutil.which(tool) is None:
            sys.exit(f"bench_process: no {tool} on PATH for the peers' rows (or leave them out "
                     "with --cases)")
    inputs = {}
    for _, _, rate, seconds, subtype, _ in cases:
        key = (rate, seconds, subtype)
        if key not in inputs:
            path = os.path.join(folder, f"in-{rate}-{seconds:g}s-{subtype}.wav")
            if not os.path.exists(path):
                make_input(path, rate, seconds, subtype)
            inputs[key] = path

    plain_environment = dict(os.environ)
    no_sync_environment = dict(os.environ, LD_PRELOAD=no_sync)
    commands = {}  # (label, sync) -> (command, environment, OUT)

    def copy_label(key):
        return f"plain copy {key[0]} Hz {key[1]:g} s {key[2]}"

    for key, path in inputs.items():
        out = os.path.join(folder, f"copy-{key[0]}-{key[1]:g}-{key[2]}.wav")
        commands[(copy_label(key), True)] = ([copy, path, out, "--sync"], plain_environment, out)
        commands[(copy_label(key), False)] = ([copy, path, out], plain_environment, out)

    peers = {}  # input key -> [peer label]
    if with_peers:
        peer_dir = os.path.join(folder, "peers")
        os.makedirs(peer_dir, exist_ok=True)
        for _, _, rate, seconds, subtype, goal in cases:
            key = (rate, seconds, subtype)
            if not (isinstance(goal, tuple) and goal[0] == "cpu") or key in peers:
                continue
            peers[key] = []
            for label, command, out in peer_commands(inputs[key], subtype, peer_dir):
                commands[((label, key), False)] = (command, plain_environment, out)
                peers[key].append(label)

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

    for name, extra, rate, seconds, subtype, _ in cases:
        # The single-threaded path's output, which every timed run must reproduce.
        reference = None
        for build_name, build in builds:
            if (build_name, name) in missing:
                continue
            out_dir = os.path.join(folder, build_name)
            os.makedirs(out_dir, exist_ok=True)
            out = os.path.join(out_dir, name.replace(" ", "_").replace(",", "") + ".wav")
            command = [os.path.join(build, "cli", "trevo"), "process",
                       inputs[(rate, seconds, subtype)], out, "--no-progress"] + [
                           a.replace("{dir}", out_dir).replace(
                           "{input}", inputs[(rate, seconds, subtype)]) for a in extra]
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

    if with_batch:
        takes = batch_inputs(folder)
        for jobs in BATCH_JOBS:
            copies_dir = os.path.join(folder, f"batch-copies-{jobs}")
            os.makedirs(copies_dir, exist_ok=True)
            # Each plain copy into the folder under the input's own name, N at a time.
            xargs = ["sh", "-c", f'printf "%s\\0" "$@" | xargs -0 -P {jobs} -I{{}} sh -c '
                     f'\'exec "$0" "$1" "$2/$(basename "$1")"\' {copy} {{}} {copies_dir}',
                     "batch"] + takes
            commands[(("xargs", jobs), False)] = (xargs, plain_environment, copies_dir)
            for build_name, build in builds:
                out_dir = os.path.join(folder, f"batch-{build_name}-{jobs}")
                os.makedirs(out_dir, exist_ok=True)
                command = [os.path.join(build, "cli", "trevo"), "process"] + takes + [
                    "-o", out_dir, "-j", str(jobs), "--no-progress"]
                commands[(("batch", build_name, jobs), False)] = (command, no_sync_environment,
                                                                  out_dir)

    times = {key: [] for key in commands}
    memory = {key: peak_memory(*commands[key]) for key in commands
              if key[0][0] not in ("xargs", "batch")}
    keys = list(commands)
    for round_number in range(arguments.rounds):
        random.shuffle(keys)
        for key in keys:
            command, environment, out = commands[key]
            times[key].append(run_once(command, environment, out))
        print(f"round {round_number + 1} of {arguments.rounds} done", file=sys.stderr)

    wall = {key: statistics.median(t[0] for t in values) for key, values in times.items()}
    cpu = {key: statistics.median(t[1] for t in values) for key, values in times.items()}
    print(f"medians of {arguments.rounds} interleaved rounds; wall time and its ratio to the plain"
          " copy of the same file (synced like it); processor time (user + system)")
    print()
    heading = "| command | " + " | ".join(
        f"{b} synced | {b} no sync | {b} processor" for b, _ in builds) + " | peak memory |"
    print(heading)
    print("|---|" + "---:|---:|---:|" * len(builds) + "---:|")
    for key in inputs:
        label = copy_label(key)
        cells = [f"{wall[(label, True)] * 1000:.1f} ms", f"{wall[(label, False)] * 1000:.1f} ms",
                 f"{cpu[(label, False)] * 1000:.1f} ms"]
        print(f"| {label} | " + " | ".join(cells * len(builds)) +
              f" | {memory[(label, True)] / 1024:.1f} MB |")
        for peer in peers.get(key, []):
            peer_key = ((peer, key), False)
            cells = ["-", f"{wall[peer_key] * 1000:.1f} ms "
                     f"({ratio_text(wall[peer_key], wall[(label, False)])})",
                     f"{cpu[peer_key] * 1000:.1f} ms"]
            print(f"| {peer}, {key[0]} Hz {key[2]} | " + " | ".join(cells * len(builds)) +
                  f" | {memory[peer_key] / 1024:.1f} MB |")
    for name, _, rate, seconds, subtype, goal in cases:
        key = (rate, seconds, subtype)
        label = copy_label(key)
        cells = []
        peak = 0
        for build_name, _ in builds:
            if (build_name, name) in missing:
                cells += ["-", "-", "-"]
                continue
            for sync in (True, False):
                run_wall = wall[((build_name, name), sync)]
                added = ""
                if isinstance(goal, tuple) and goal[0] == "+":
                    base = wall.get(((build_name, "default settings"), sync))
                    added = f", {(run_wall - base) * 1000:+.0f} ms" if base else ""
                if isinstance(goal, tuple) and goal[0] == "row":
                    base = wall.get(((build_name, goal[1]), sync))
                    added = f", {ratio_text(run_wall, base)} its" if base else ""
                cells.append(f"{run_wall * 1000:.1f} ms "
                             f"({ratio_text(run_wall, wall[(label, sync)])}{added})")
            run_cpu = cpu[((build_name, name), False)]
            against = ""
            if key in peers:
                against = " (" + ", ".join(
                    f"{ratio_text(run_cpu, cpu[((p, key), False)])} {p.split()[1]}'s"
                    for p in peers[key]) + ")"
            if isinstance(goal, tuple) and goal[0] == "row":
                base = cpu.get(((build_name, goal[1]), False))
                against = f" ({ratio_text(run_cpu, base)} its)" if base else ""
            cells.append(f"{run_cpu * 1000:.1f} ms{against}")
            # The last build's: the one tested.
            peak = memory.get(((build_name, name), True), peak)
        if isinstance(goal, tuple):
            if goal[0] == "row":
                goal_text = f" (goal: within {goal[2] - 1:.0%} of '{goal[1]}', 'its')"
            else:
                goal_text = {"+": f" (goal <= +{goal[1] * 1000:.0f} ms)",
                             "ms": f" (goal <= {goal[1]:g} ms)",
                             "cpu": f" (goal: processor <= {goal[1]:g}x acompressor's)"
                             }[goal[0]]
        else:
            goal_text = f" (goal <= {goal}x)" if goal else ""
        print(f"| {name}{goal_text} | " + " | ".join(cells) + f" | {peak / 1024:.1f} MB |")
    if with_batch:
        print()
        print(f"batch: {BATCH_FILES} files of {BATCH_SECONDS:g} s at 44100 Hz, no sync; files per"
              " second and the ratio to xargs -P N of plain copies (goal at -j 8 >= 0.6x,"
              " scaling -j 1 -> -j 8 >= 5x on 8 or more processors)")
        print()
        print("| jobs | xargs plain copies | " + " | ".join(
            f"{b} files/s | {b} processor" for b, _ in builds) + " |")
        print("|---:|---:|" + "---:|---:|" * len(builds))
        for jobs in BATCH_JOBS:
            copies = BATCH_FILES / wall[(("xargs", jobs), False)]
            cells = []
            for build_name, _ in builds:
                rate = BATCH_FILES / wall[(("batch", build_name, jobs), False)]
                first = BATCH_FILES / wall[(("batch", build_name, BATCH_JOBS[0]), False)]
                cells.append(f"{rate:.1f} ({rate / copies:.2f}x, scaling {rate / first:.2f}x)")
                cells.append(f"{cpu[(('batch', build_name, jobs), False)]:.2f} s")
            print(f"| {jobs} | {copies:.1f} | " + " | ".join(cells) + " |")
    if not arguments.folder:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
