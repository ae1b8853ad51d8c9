"""Pictures for trevo, drawn with matplotlib from the CSV files that trevo writes.

  levels: waveforms in and out, side-chain and signal levels, gain reduction over time
  curve:  the static transfer curve and its gain reduction, measured through the machine
"""
import argparse
import csv
import math
import signal
import sys

# Ctrl-C ends the script quietly, as it ends trevo, even while it is still loading matplotlib.
signal.signal(signal.SIGINT, signal.SIG_DFL)

# The figure and the Agg canvas alone: pyplot's window machinery costs a tenth of a second to
# import and draws nothing here.
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

ARGUMENTS_ON_STDIN = "--arguments-on-stdin"
FLOOR_DBFS = -100.0  # silence is drawn at this level instead of minus infinity
TITLE_WIDTH_SHARE = 0.96  # of the figure's width, so that no line is cut at either edge
SMALLEST_TITLE_POINTS = 7.0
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


# The picture is about 1200 pixels wide: more points than this only cost drawing time.
MOST_POINTS = 1000


def decimated(columns):
    """Neighbouring columns joined until at most MOST_POINTS remain: the lowest minimum, the
    highest maximum and level, the largest reduction of each group (NaN when none is known)."""
    count = len(columns["time_s"])
    step = -(-count // MOST_POINTS)
    if step <= 1:
        return columns

    def joined(values, pick):
        groups = (values[i:i + step] for i in range(0, count, step))
        return [pick([v for v in group if not math.isnan(v)] or [math.nan]) for group in groups]

    result = {}
    for name, values in columns.items():
        if name == "time_s":
            result[name] = joined(values, lambda group: sum(group) / len(group))
        elif name.endswith("_min"):
            result[name] = joined(values, min)
        else:
            result[name] = joined(values, max)
    return result


def plot_levels(arguments):
    columns = decimated(read_columns(arguments.data))
    time = columns["time_s"]
    input_peak = [dbfs(max(-lo, hi)) for lo, hi in zip(columns["input_min"], columns["input_max"])]
    output_peak = [
        dbfs(max(-lo, hi)) for lo, hi in zip(columns["output_min"], columns["output_max"])
    ]

    figure = new_figure((11, 8.5))
    waves, levels, reduction = figure.subplots(
        3, 1, sharex=True, gridspec_kw={"height_ratios": [1.6, 1.3, 1.0]})
    fitted_title(figure, arguments.title)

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
    save(figure, arguments.output, arguments.title)


def fitted_title(figure, title):
    """The figure's title, its type made smaller until every line fits the figure's width."""
    text = figure.suptitle(title)
    renderer = figure.canvas.get_renderer()
    size = text.get_fontsize()
    while size > SMALLEST_TITLE_POINTS and (
            text.get_window_extent(renderer).width > TITLE_WIDTH_SHARE * figure.bbox.width):
        size -= 0.5
        text.set_fontsize(size)
    return text


def new_figure(size):
    figure = Figure(figsize=size)
    FigureCanvasAgg(figure)
    return figure


def save(figure, path, title):
    # The least PNG compression: a few percent larger, several times faster to write. The
    # title is kept as the PNG's own, for viewers and file managers.
    figure.savefig(path, dpi=110, metadata={"Title": title}, pil_kwargs={"compress_level": 1})


def plot_curve(arguments):
    columns = read_columns(arguments.data)
    level_in = columns["input_dbfs"]
    level_out = columns["output_dbfs"]

    figure = new_figure((11, 5))
    transfer, reduction = figure.subplots(1, 2)
    fitted_title(figure, arguments.title)

    transfer.plot(level_in, level_in, color="grey", linestyle=":", linewidth=1,
                  label="unchanged (1:1)")
    transfer.plot(level_in, level_out, color=OUTPUT_COLOUR, linewidth=2, label="output level")
    if arguments.threshold_db is not None:
        transfer.axvline(arguments.threshold_db, color="grey", linestyle="--", linewidth=1,
                         label="threshold %.1f dBFS" % arguments.threshold_db)
    transfer.set_xlabel("input level (dBFS)")
    transfer.set_ylabel("output level (dBFS)")
    transfer.set_title(arguments.curve_name, fontsize="medium", loc="left")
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
    save(figure, arguments.output, arguments.title)


def main():
    parser = argparse.ArgumentParser(prog="trevo-plot")
    kinds = parser.add_subparsers(dest="kind", required=True)
    for name in ("levels", "curve"):
        kind = kinds.add_parser(name)
        kind.add_argument("--data", required=True)
        kind.add_argument("--output", required=True)
        kind.add_argument("--title", default="trevo")
        kind.add_argument("--threshold-db", type=float)
        kind.add_argument("--curve-name", default="static transfer curve")
    words = sys.argv[1:]
    if words == [ARGUMENTS_ON_STDIN]:
        # Started ahead of its data, so that importing matplotlib overlaps the processing:
        # the arguments follow on standard input, NUL-separated; none at all is no picture.
        words = [w for w in sys.stdin.buffer.read().decode().split("\0") if w]
        if not words:
            return
    arguments = parser.parse_args(words)
    if arguments.kind == "levels":
        plot_levels(arguments)
    else:
        plot_curve(arguments)


main()
