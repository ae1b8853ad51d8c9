"""The trevo side-chain compressor machine for Python.

    import soundfile, trevo
    samples, rate = soundfile.read("in.wav", dtype="float32")
    output = trevo.process(samples, rate, threshold="-20dB", ratio="4:1", attack="10ms")
    soundfile.write("out.wav", output, rate, subtype="FLOAT")

trevo.process takes a whole signal and returns it aligned and of the same length. A
Compressor is a stream: process() returns the frames it has finished (all of them where the
machine runs at the signal's rate, else up to its `latency` fewer) and flush() the rest, so
that any sequence of calls and flush() gives what trevo.process gives for the whole signal.
rate_mode chooses how a signal at another rate than 44100 Hz meets the machine: "exact" (the
machine at 44100 Hz on a converted copy, its gain applied at the signal's rate), "host-rate"
(at the signal's rate, times and frequencies converted to its steps) or "as-is" (at the
signal's rate with the raw values as they are).

Parameters take the names and values of `trevo --set`: short or long names in any case, with
spaces, "-" and "_" ignored ("f_cut", "fcut"), "threshold" for the machine's "Treshold". A
number is in the parameter's unit (ratio=4 is 4:1, attack=10 is 10 ms, f_q=0.7 a Q; for f_type
and bypass a choice's raw value), a str may carry a unit ("-20dB", "4:1", "0.01s", "2oct") or be
a label ("12dB bp", "Envelope"), and raw={"Ratio": 30} gives the machine's raw values.
"""
import sys as _sys

try:
    import numpy as _numpy

    from ._trevo import MACHINE_RATE, Compressor, parse_settings, process_file
    from . import _trevo
except ImportError as _error:
    # Another interpreter than the one it was built for (a per-user one first on PATH, another
    # version) lacks its numpy or cannot load its extension module: say which to use.
    from ._location import BUILT_FOR_INTERPRETER as _BUILT_FOR, BUILT_FOR_VERSION as _VERSION

    _this = "%d.%d" % _sys.version_info[:2]
    raise ImportError(
        f"trevo was built for Python {_VERSION} ({_BUILT_FOR}) and its numpy; this is Python "
        f"{_this} ({_sys.executable}), which cannot load it ({_error}). Run {_BUILT_FOR}, or "
        f"build trevo for this interpreter with cmake -DPython_EXECUTABLE={_sys.executable}"
    ) from None

__all__ = ["MACHINE_RATE", "Compressor", "parse_settings", "process", "process_file"]


def process(samples, sample_rate=MACHINE_RATE, *, machine=None, host_start=False,
            rate_mode="exact", key=None, link=None, lookahead=None, mix=None, **params):
    """The whole signal `samples` ((frames,) or (frames, channels) of 1 to 8 channels, float32
    or float64) at `sample_rate` through a new Compressor with `params`: the output, aligned
    with the input, of its shape and type. `key` (the detector's signal, of the same frames and
    rate), `link` (linked, unlinked or mid-side), `lookahead` ("5ms") and `mix` ("50%") as
    `trevo process` takes them."""
    compressor = Compressor(machine, host_start=host_start, rate_mode=rate_mode,
                            sample_rate=sample_rate, link=link, lookahead=lookahead, mix=mix,
                            **params)
    head = compressor.process(samples, sample_rate, key=key)
    tail = compressor.flush()
    return head if len(tail) == 0 else _numpy.concatenate([head, tail])


def _add_detector_arguments(parser, key_help):
    """The detector's options of `trevo process` on an argparse parser: --key (with
    `key_help`), --link, --lookahead and --mix."""
    parser.add_argument("--key", metavar="KEY", help=key_help)
    parser.add_argument("--link", help="linked (the default), unlinked or mid-side")
    parser.add_argument("--lookahead", metavar="TIME",
                        help="0 to 20 ms (e.g. 5ms): the detector hears that far ahead")
    parser.add_argument("--mix", metavar="PERCENT",
                        help="the compressed part of OUT, 0 to 100 %% (the default), the rest "
                        "the dry IN")


def _detector_settings(options, machine=None):
    """The parsed command line's --set arguments and detector options: the machine's raw values
    and the detector's keywords (--link, --lookahead and --mix over --set's Link=, Lookahead=
    and Mix=). ValueError for a wrong one."""
    arguments, detector = _trevo._detector_settings(options.set)
    for name in ("link", "lookahead", "mix"):
        given = getattr(options, name)
        if given is not None:
            detector.update(_trevo._detector_settings([f"{name}={given}"])[1])
    return parse_settings(arguments, machine), detector
