"""python3 -m trevo IN OUT [--set NAME=VALUE ...] [--key KEY] [--link L] [--lookahead T]
[--mix P]: one file, as `trevo process` does."""
import argparse
import sys

import trevo


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m trevo", description=__doc__.split(":")[1])
    parser.add_argument("input", metavar="IN")
    parser.add_argument("output", metavar="OUT")
    parser.add_argument("-s", "--set", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--format", help="OUT's sample format (pcm16, float, ...)")
    parser.add_argument("--machine", help="another build of the machine library")
    trevo._add_detector_arguments(parser, "the detector hears KEY instead of IN")
    options = parser.parse_args(argv)
    try:
        params, detector = trevo._detector_settings(options, options.machine)
        summary = trevo.process_file(options.input, options.output, machine=options.machine,
                                     format=options.format, key=options.key, raw=params,
                                     **detector)
    except ValueError as error:
        print(f"trevo: error: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"trevo: error: {error}", file=sys.stderr)
        return 1
    for line in summary["notes"]:
        print(f"trevo: note: {line}", file=sys.stderr)
    for line in summary["warnings"]:
        print(f"trevo: warning: {line}", file=sys.stderr)
    reduction = summary["largest_gain_reduction_db"]
    print(f"wrote {options.output}: peak {summary['input_peak_dbfs']:.1f} dBFS in, "
          f"{summary['output_peak_dbfs']:.1f} dBFS out, largest gain reduction "
          + ("none" if reduction is None else f"{reduction:.1f} dB"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
