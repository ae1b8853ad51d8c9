#!/usr/bin/python3
"""Runs trevo_bench and prints the table of each row beside its plain baseline.

Each machine row "X" has a baseline row "Plain/X" in the same run; the ratio X / Plain/X holds
on a noisy machine where the absolute figures do not. Medians over --repetitions runs, whose
order Google Benchmark shuffles so that a busy moment does not fall on one row alone.

  scripts/bench_table.py                       # build-perf/, 5 repetitions, every row
  scripts/bench_table.py --filter 'Stereo/Off' # a subset (a Google Benchmark regex)
  scripts/bench_table.py --json results.json   # print the table of an earlier run
"""
import argparse
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (pattern on the row name, goal on the ratio to the baseline, what the goal says)
GOALS = [
    (r"^ProcessStereo/Off/[A-Za-z]+/AboveKnee$", 0.5, "<= 0.5x"),
    (r"^ProcessStereo/Off/[A-Za-z]+/Music$", 0.7, "<= 0.7x"),
    (r"^ProcessStereo/(On|Envelope)/(LowPass|HighPass|BandPass|Notch)/BelowKnee$", 0.6,
     "<= 0.6x"),
    (r"^TableBuild$", 0.4, "<= 0.4x"),
]
SILENT_GOAL = 1.5  # a silent block costs at most this many normal (music) blocks
TABLE_PAIR = ("BM_BuildCoefficientTable", "BM_PlainDesignOfEveryEntry")


def bench_command(build, args, aggregates_only):
    """trevo_bench of `build` as JSON, shuffled repetitions, with the --filter and --cpu of args
    (also what scripts/bench_compare.py runs); every repetition, or only their aggregates."""
    command = [os.path.join(build, "bench", "trevo_bench"), "--benchmark_format=json",
               f"--benchmark_repetitions={args.repetitions}",
               "--benchmark_enable_random_interleaving=true",
               f"--benchmark_min_time={args.min_time}"]
    if aggregates_only:
        command.append("--benchmark_report_aggregates_only=true")
    if args.filter:
        command.append(f"--benchmark_filter={args.filter}")
    if args.cpu is not None:
        command = ["taskset", "-c", str(args.cpu)] + command
    print("running: " + " ".join(command), file=sys.stderr)
    return command


def run(args):
    command = bench_command(args.build, args, aggregates_only=True)
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    if args.save:
        with open(args.save, "w") as f:
            f.write(output)
    return json.loads(output)


def medians(results):
    """Row name -> (value, unit): ns per frame where the row counts frames, else ns per call."""
    rows = {}
    for b in results["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            rows[re.sub(r"/iterations:\d+$", "", b.get("run_name", b["name"]))] = (None, b.get("error_message", "error"))
            continue
        name = re.sub(r"/iterations:\d+$", "", b.get("run_name", b["name"]))
        if "frame" in b:
            rows[name] = (b["frame"] * 1e9, "ns/frame")
        else:
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            rows[name] = (b["real_time"] * scale, "ns/call")
    return rows


def build_type(build):
    """The project's CMAKE_BUILD_TYPE; the figures mean little without optimisation."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "unoptimised (no CMAKE_BUILD_TYPE)"
    except OSError:
        pass
    return "unknown"


def goal_of(name):
    for pattern, limit, text in GOALS:
        if re.search(pattern, name):
            return limit, text
    return None, ""


def verdict(ratio, limit):
    if limit is None or ratio is None:
        return ""
    return "met" if ratio <= limit else "MISSED"


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def ratio_of(rows, name):
    machine = rows.get(name, (None, ""))[0]
    plain = rows.get("Plain/" + name, (None, ""))[0]
    return machine, (machine / plain if machine is not None and plain else None)


def summary(rows):
    """The stereo rows as one matrix, ns per frame with the ratio to the baseline."""
    inputs = ("AboveKnee", "BelowKnee", "Music")
    print("| ProcessStereo, ns per frame (ratio to plain) | every frame in or above the knee | "
          "no frame at the knee | music |")
    print("|---|---:|---:|---:|")
    for mode in ("Off", "Envelope", "On"):
        for kind in ("LowPass", "HighPass", "BandPass", "Notch", "Passthrough"):
            cells = []
            for signal in inputs:
                machine, ratio = ratio_of(rows, f"ProcessStereo/{mode}/{kind}/{signal}")
                cells.append(f"{fmt(machine)} ({fmt(ratio)}x)")
            print(f"| {mode}, {kind} | " + " | ".join(cells) + " |")
    if TABLE_PAIR[0] in rows and TABLE_PAIR[1] in rows:
        machine, plain = rows[TABLE_PAIR[0]][0] / 1e6, rows[TABLE_PAIR[1]][0] / 1e6
        print(f"| table build at the first construction, ms | {fmt(machine)} "
              f"({fmt(machine / plain)}x) | | |")
    print("\n| silent tail after loud input, ns per frame (ratio to a normal block) | "
          "from the first silent block | envelope through the subnormal range | "
          "after 3 minutes |")
    print("|---|---:|---:|---:|")
    for mode in ("Off", "Envelope", "On"):
        for kind in ("HighPass", "Passthrough"):
            base = f"ProcessStereo/{mode}/{kind}/"
            normals = [rows.get(base + k, (None, ""))[0] for k in ("Music", "BelowKnee")]
            normals = [v for v in normals if v is not None]
            normal = min(normals) if normals else None
            cells = []
            for stage in ("FromLoud", "Subnormal", "After3min"):
                value = rows.get(base + "Silence" + stage, (None, ""))[0]
                cells.append(f"{fmt(value)} ({fmt(value / normal if value and normal else None)}x)")
            print(f"| {mode}, {kind} | " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-perf"),
                        help="build directory with an optimised bench/trevo_bench")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", default="0.2", help="seconds per repetition and row")
    parser.add_argument("--filter", default="", help="Google Benchmark regex of rows")
    parser.add_argument("--cpu", type=int, help="pin the run to this processor (taskset)")
    parser.add_argument("--json", help="read this earlier --benchmark_format=json output")
    parser.add_argument("--save", help="also write the raw JSON here")
    parser.add_argument("--summary", action="store_true",
                        help="only the stereo matrix and the silent tails (for docs/speed.md)")
    args = parser.parse_args()

    if args.json:
        with open(args.json) as f:
            results = json.load(f)
    else:
        results = run(args)
    rows = medians(results)
    context = results.get("context", {})
    print(f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"{build_type(args.build)} build, load average "
          f"{', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}; medians; "
          f"figures in ns per frame unless marked\n")

    if args.summary:
        summary(rows)
        return
    print("| row | machine | plain | ratio | goal | |")
    print("|---|---:|---:|---:|---|---|")
    if TABLE_PAIR[0] in rows and TABLE_PAIR[1] in rows:
        machine, plain = rows[TABLE_PAIR[0]][0] / 1e6, rows[TABLE_PAIR[1]][0] / 1e6
        ratio = machine / plain if machine and plain else None
        limit, text = goal_of("TableBuild")
        print(f"| table build (first construction), ms | {fmt(machine)} | {fmt(plain)} | "
              f"{fmt(ratio)}x | {text} | {verdict(ratio, limit)} |")
    for name, (machine, unit) in sorted(rows.items()):
        if name.startswith("Plain/") or name in TABLE_PAIR or name.startswith("BM_"):
            continue
        if unit != "ns/frame":
            name += ", ns per call"
        plain = rows.get("Plain/" + name.replace(", ns per call", ""), (None, ""))[0]
        ratio = machine / plain if machine is not None and plain else None
        limit, text = goal_of(name)
        print(f"| {name} | {fmt(machine)} | {fmt(plain)} | {fmt(ratio)}x | {text} | "
              f"{verdict(ratio, limit)} |")

    silent = sorted(n for n in rows if "/Silence" in n and not n.startswith("Plain/"))
    if silent:
        print("\nSilent tails against a normal block of the same mode and filter (the cheaper of "
              "its Music and BelowKnee rows):\n")
        print("| row | silent | normal | silent / normal | goal | |")
        print("|---|---:|---:|---:|---|---|")
        for name in silent:
            normals = [rows.get(re.sub(r"/Silence\w+$", "/" + kind, name), (None, ""))[0]
                       for kind in ("Music", "BelowKnee")]
            normals = [v for v in normals if v is not None]
            normal = min(normals) if normals else None
            value = rows[name][0]
            ratio = value / normal if value is not None and normal else None
            print(f"| {name} | {fmt(value)} | {fmt(normal)} | {fmt(ratio)}x | "
                  f"<= {SILENT_GOAL}x | {verdict(ratio, SILENT_GOAL)} |")

if __name__ == "__main__":
    main()
