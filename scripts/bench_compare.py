#!/usr/bin/python3
"""Runs trevo_bench of two builds in turns and prints each row before and after, with the noise.

For a change that must not cost speed: the builds' runs alternate (before, after, after, before,
...) on one processor, so that a busy moment of a shared machine falls on both. Each row's
figure is the median of all its repetitions; a row counts as slower or faster only when its
repetitions differ by a rank test (one-sided Mann-Whitney, p < 0.01) and its change is larger
than the noise. The noise is what the plain baselines, the same code in both builds, moved
between the two: the 90th percentile of their changes.

  git worktree add /tmp/before OLD && cmake -S /tmp/before -B /tmp/before/build-perf -G Ninja \\
      -DCMAKE_BUILD_TYPE=Release && ninja -C /tmp/before/build-perf
  scripts/bench_compare.py --before /tmp/before/build-perf --cpu 3 --filter 'ProcessStereo'
  scripts/bench_compare.py --load runs/               # the table of runs saved with --save runs/
"""
import argparse
import glob
import json
import math
import os
import re
import statistics
import subprocess
import sys

from bench_table import bench_command

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIDES = ("before", "after")


def run_once(build, args):
    command = bench_command(build, args, aggregates_only=False)
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout


def run(args):
    """{side: [JSON text of each round]}, the sides taken in turns: AB BA AB ..."""
    builds = {"before": args.before, "after": args.after}
    outputs = {side: [] for side in SIDES}
    for number in range(args.rounds):
        for side in (SIDES if number % 2 == 0 else SIDES[::-1]):
            text = run_once(builds[side], args)
            outputs[side].append(text)
            if args.save:
                os.makedirs(args.save, exist_ok=True)
                with open(os.path.join(args.save, f"{side}.{number + 1}.json"), "w") as f:
                    f.write(text)
    return outputs


def load(folder):
    outputs = {}
    for side in SIDES:
        paths = sorted(glob.glob(os.path.join(folder, f"{side}.*.json")),
                       key=lambda p: int(p.split(".")[-2]))
        outputs[side] = [open(p).read() for p in paths]
    return outputs


def repetitions(texts, units):
    """Row name -> every repetition's figure: ns per frame where the row counts frames, else ns
    per call (the row's name then in `units`)."""
    rows = {}
    for text in texts:
        for b in json.loads(text)["benchmarks"]:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            name = re.sub(r"/iterations:\d+$", "", b.get("run_name", b["name"]))
            if "frame" in b:
                value = b["frame"] * 1e9
            else:
                units.add(name)
                value = b["real_time"] * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            rows.setdefault(name, []).append(value)
    return rows


def larger_p(first, second):
    """One-sided p of the Mann-Whitney test that `first` tends to be larger than `second`
    (normal approximation with the correction for ties and continuity)."""
    pooled = sorted([(v, 0) for v in first] + [(v, 1) for v in second])
    ranks = [0.0] * len(pooled)
    ties = 0.0
    i = 0
    while i < len(pooled):
        j = i
        while j + 1 < len(pooled) and pooled[j + 1][0] == pooled[i][0]:
            j += 1
        for k in range(i, j + 1):
            ranks[k] = (i + j) / 2.0 + 1.0
        ties += (j - i + 1) ** 3 - (j - i + 1)
        i = j + 1
    n1, n2 = len(first), len(second)
    u = sum(r for r, (_, side) in zip(ranks, pooled) if side == 0) - n1 * (n1 + 1) / 2.0
    n = n1 + n2
    variance = n1 * n2 / 12.0 * ((n + 1) - ties / (n * (n - 1)))
    if variance <= 0:
        return 1.0
    z = (u - n1 * n2 / 2.0 - 0.5) / math.sqrt(variance)
    return 0.5 * math.erfc(z / math.sqrt(2.0))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", help="build directory of the state before")
    parser.add_argument("--after", default=os.path.join(ROOT, "build-perf"),
                        help="build directory of the state after (default build-perf/)")
    parser.add_argument("--rounds", type=int, default=8, help="runs of each build, in turns")
    parser.add_argument("--repetitions", type=int, default=2, help="repetitions per run")
    parser.add_argument("--min-time", default="0.2", help="seconds per repetition and row")
    parser.add_argument("--filter", default="", help="Google Benchmark regex of rows")
    parser.add_argument("--cpu", type=int, help="pin the runs to this processor (taskset)")
    parser.add_argument("--save", help="also write each run's JSON into this folder")
    parser.add_argument("--load", help="print the table of runs saved with --save")
    parser.add_argument("--p", type=float, default=0.01, help="rank test's level")
    args = parser.parse_args()
    if not args.load and not args.before:
        parser.error("--before BUILD or --load FOLDER")

    outputs = load(args.load) if args.load else run(args)
    per_call = set()
    before = repetitions(outputs["before"], per_call)
    after = repetitions(outputs["after"], per_call)
    names = sorted(set(before) & set(after))
    change = {n: statistics.median(after[n]) / statistics.median(before[n]) - 1.0 for n in names}
    plain = sorted(abs(change[n]) for n in names if n.startswith("Plain/"))
    noise = plain[min(len(plain) - 1, int(0.9 * len(plain)))] if plain else 0.0

    print(f"{len(outputs['before'])} runs of each build in turns; medians of every repetition; "
          f"ns per frame unless marked\n")
    print("| row | before | after | change | |")
    print("|---|---:|---:|---:|---|")
    flagged = []
    for n in names:
        verdict = "within noise"
        if abs(change[n]) > noise:
            if change[n] > 0 and larger_p(after[n], before[n]) < args.p:
                verdict = "SLOWER"
            elif change[n] < 0 and larger_p(before[n], after[n]) < args.p:
                verdict = "faster"
        if verdict != "within noise":
            flagged.append(n)
        unit = ", ns per call" if n in per_call else ""
        print(f"| {n}{unit} | {statistics.median(before[n]):.2f} | "
              f"{statistics.median(after[n]):.2f} | {100 * change[n]:+.1f} % | {verdict} |")
    if plain:
        print(f"\nNoise: the plain baselines (the same code in both builds) moved by "
              f"{100 * statistics.median(plain):.1f} % in the median, {100 * noise:.1f} % at the "
              f"90th percentile, {100 * plain[-1]:.1f} % at most ({len(plain)} rows)")
    print(f"Rows beyond the noise and the rank test (p < {args.p}): {len(flagged)}")


if __name__ == "__main__":
    main()
