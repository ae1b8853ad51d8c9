"""Pictures for trevo, drawn with matplotlib from the CSV files that trevo writes.

  levels: waveforms in and out, side-chain and signal levels, gain reduction over time
  curve:  the static transfer curve and its gain reduction, measured through the machine
"""
import argparse
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

FLOOR_DBFS = -100.0  # silence is drawn at this level instead of minus infinity
INPUT_COLOUR = "#9bb7d4"
OUTPUT_COLOUR = "#1f4e79"
SIDECHAIN_COLOUR = "#e08a1e"
REDUCTION_COLOUR = "#b22222"
# Legends in a row above their panel, where they hide no data.
LEGEND_ABOVE = {"loc": "lower left", "bbox_to_anchor": (0.0, 1.0), "ncol": 4,
                "fontsize": "small", "frameon": False, "borderaxespad": 0.2}


def read_columns(path):
    with open(path, newline="") as data:
        rows = list(csv.DictReader(data))
    if not rows:
        sys.exit("trevo plot: no data in " + path)
    return {name: [float(row[name]) for row in rows] for name in rows[0]}


def dbfs(level):
    return 20.0 * math.log10(level) if level > 0.0 else FLOOR_DBFS


def floored(values):
    return [max(v, FLOOR_DBFS) if not math.isnan(v) else math.nan for v in values]


def plot_levels(arguments):
    columns = read_columns(arguments.data)
    time = columns["time_s"]
    input_peak = [dbfs(max(-lo, hi)) for lo, hi in zip(columns["input_min"], columns["input_max"])]
    output_peak = [
        dbfs(max(-lo, hi)) for lo, hi in zip(columns["output_min"], columns["output_max"])
    ]

    figure, (waves, levels, reduction) = plt.subplots(
        3, 1, sharex=True, figsize=(11, 8.5), gridspec_kw={"height_ratios": [1.6, 1.3, 1.0]}
    )
    figure.suptitle(arguments.title)

    waves.fill_between(time, columns["input_min"], columns["input_max"], color=INPUT_COLOUR,
                       linewidth=0, label="input")
    waves.fill_between(time, columns["output_min"], columns["output_max"], color=OUTPUT_COLOUR,
                       linewidth=0, alpha=0.85, label="output")
    waves.set_ylabel("amplitude (full scale = 1)")
    waves.legend(**LEGEND_ABOVE)
    waves.grid(alpha=0.3)

    levels.plot(time, input_peak, color=INPUT_COLOUR, linewidth=1.2, label="input peak")
    levels.plot(time, output_peak, color=OUTPUT_COLOUR, linewidth=1.2, label="output peak")
    if "sidechain_dbfs" in columns:
        levels.plot(time, floored(columns["sidechain_dbfs"]), color=SIDECHAIN_COLOUR,
                    linewidth=1.2, label="side-chain peak (filtered, what the detector hears)")
    if arguments.threshold_db is not None:
        levels.axhline(arguments.threshold_db, color="grey", linestyle="--", linewidth=1,
                       label="threshold %.1f dBFS" % arguments.threshold_db)
    shown = [v for v in input_peak + output_peak if v > FLOOR_DBFS]
    bottom = max(FLOOR_DBFS, min(shown) - 6.0) if shown else FLOOR_DBFS
    levels.set_ylim(bottom, max(6.0, max(shown) + 3.0) if shown else 6.0)
    levels.set_ylabel("level (dBFS)")
    levels.legend(**LEGEND_ABOVE)
    levels.grid(alpha=0.3)

    gain_reduction = columns.get("gain_reduction_db")
    if gain_reduction and any(not math.isnan(v) for v in gain_reduction):
        reduction.fill_between(time, 0, [0 if math.isnan(v) else v for v in gain_reduction],
                               color=REDUCTION_COLOUR, alpha=0.35, linewidth=0)
        reduction.plot(time, gain_reduction, color=REDUCTION_COLOUR, linewidth=1.2,
                       label="gain reduction")
        largest = max(v for v in gain_reduction if not math.isnan(v))
        reduction.set_ylim(max(1.0, largest * 1.15), 0)  # hangs from 0 dB like a meter
        reduction.legend(**LEGEND_ABOVE)
    else:
        reduction.text(0.5, 0.5, "no gain reduction measured (the compressor is bypassed)",
                       ha="center", va="center", transform=reduction.transAxes)
    reduction.set_ylabel("gain reduction (dB)")
    reduction.set_xlabel("time (s)")
    reduction.grid(alpha=0.3)

    figure.tight_layout()
    figure.savefig(arguments.output, dpi=110)


def plot_curve(arguments):
    columns = read_columns(arguments.data)
    level_in = columns["input_dbfs"]
    level_out = columns["output_dbfs"]

    figure, (transfer, reduction) = plt.subplots(1, 2, figsize=(11, 5))
    figure.suptitle(arguments.title)

    transfer.plot(level_in, level_in, color="grey", linestyle=":", linewidth=1,
                  label="unchanged (1:1)")
    transfer.plot(level_in, level_out, color=OUTPUT_COLOUR, linewidth=2, label="output level")
    if arguments.threshold_db is not None:
        transfer.axvline(arguments.threshold_db, color="grey", linestyle="--", linewidth=1,
                         label="threshold %.1f dBFS" % arguments.threshold_db)
    transfer.set_xlabel("input level (dBFS)")
    transfer.set_ylabel("output level (dBFS)")
    transfer.set_title("static transfer curve", fontsize="medium", loc="left")
    transfer.legend(loc="upper left")
    transfer.grid(alpha=0.3)
    transfer.set_aspect("equal", adjustable="datalim")

    reduction.plot(level_in, columns["gain_reduction_db"], color=REDUCTION_COLOUR, linewidth=2)
    if arguments.threshold_db is not None:
        reduction.axvline(arguments.threshold_db, color="grey", linestyle="--", linewidth=1)
    reduction.set_xlabel("input level (dBFS)")
    reduction.set_ylabel("gain reduction (dB)")
    reduction.set_title("gain reduction", fontsize="medium", loc="left")
    reduction.grid(alpha=0.3)

    figure.tight_layout()
    figure.savefig(arguments.output, dpi=110)


def main():
    parser = argparse.ArgumentParser(prog="trevo-plot")
    kinds = parser.add_subparsers(dest="kind", required=True)
    for name in ("levels", "curve"):
        kind = kinds.add_parser(name)
        kind.add_argument("--data", required=True)
        kind.add_argument("--output", required=True)
        kind.add_argument("--title", default="trevo")
        kind.add_argument("--threshold-db", type=float)
    arguments = parser.parse_args()
    if arguments.kind == "levels":
        plot_levels(arguments)
    else:
        plot_curve(arguments)


main()
