"""Many files through the machine on a dask.distributed cluster, one task per file.

    from trevo.batch import process_files
    summary = process_files([("a.wav", "out/a.wav"), ("b.flac", "out/b.flac")],
                            threshold="-20dB", ratio="4:1")

From the shell, every audio file of IN_DIR into OUT_DIR under the same name:

    python3 -m trevo.batch IN_DIR OUT_DIR [--scheduler ADDRESS] [--set NAME=VALUE ...]
        [--key KEY | --key-dir KEY_DIR] [--link L] [--lookahead T] [--mix P]

Without a client or scheduler address a LocalCluster of worker processes runs on this
machine. Workers of a real cluster must be able to import the installed package trevo.
"""
import argparse
import logging
import os
import sys
import time
import uuid

import trevo
from trevo._trevo import _remove_abandoned_temporaries

# One line per file that failed, after its last attempt.
LOG = logging.getLogger("trevo.batch")

# Suffixes of the files the command takes from IN_DIR: what the command-line host reads.
AUDIO_SUFFIXES = (".wav", ".aiff", ".aif", ".flac", ".ogg", ".opus", ".mp3", ".au", ".caf",
                  ".w64", ".rf64")

# A file that failed for a reason that may pass (an OSError of the output, a worker lost) runs
# once more, on any worker, before it counts as failed; one that cannot succeed (a missing or
# unreadable input, wrong settings) is not run again.
RETRIES = 1


# Each attempt at a file is logged to the scheduler under this topic, with the file
# and where it goes (Client.get_events(ATTEMPTS_TOPIC) lists them).
ATTEMPTS_TOPIC = "trevo-attempts"


def _process_one(input_path, output_path, machine, format, params, key=None, side_chain=None,
                 remove_abandoned=True):
    """One file on a worker: trevo.process_file, timed. A failure is returned, not raised, so
    that Dask neither retries nor logs it; the client decides."""
    from dask.distributed import get_worker

    get_worker().log_event(ATTEMPTS_TOPIC, {"input": input_path, "output": output_path})
    started = time.perf_counter()
    try:
        summary = trevo.process_file(input_path, output_path, machine=machine, format=format,
                                     key=key, **(side_chain or {}), raw=params,
                                     remove_abandoned=remove_abandoned)
    except ValueError as error:  # wrong settings or output type: the same on every attempt
        return _failed(input_path, output_path, error, final=True)
    except OSError as error:
        # A missing or unreadable input stays so; an output that could not be written may
        # not (a full disk, a worker's own trouble).
        readable = os.path.isfile(input_path) and os.access(input_path, os.R_OK)
        return _failed(input_path, output_path, error, final=not readable)
    return {
        "input": input_path,
        "output": output_path,
        "status": "done",
        "error": None,
        "seconds": time.perf_counter() - started,
        "input_peak_dbfs": summary["input_peak_dbfs"],
        "output_peak_dbfs": summary["output_peak_dbfs"],
        "largest_gain_reduction_db": summary["largest_gain_reduction_db"],
    }


def _failed(input_path, output_path, error, final=True):
    return {
        "final": final,
        "input": input_path,
        "output": output_path,
        "status": "failed",
        "error": f"{type(error).__name__}: {error}",
        "seconds": None,
        "input_peak_dbfs": None,
        "output_peak_dbfs": None,
        "largest_gain_reduction_db": None,
    }


def process_files(pairs, client=None, *, machine=None, format=None, link=None, lookahead=None,
                  mix=None, **params):
    """Processes each (IN, OUT) pair, or (IN, OUT, KEY) triple (the detector hears KEY), as
    trevo.process_file does, one task per file; link, lookahead and mix as it takes them.

    `client` is a dask.distributed Client, a scheduler address ("tcp://host:8786"), or None
    for a LocalCluster on this machine. Parameters are checked here before any task starts
    (ValueError, TypeError). Returns one summary per pair, in order: status ("done" or
    "failed"), error, seconds, input and output peak in dBFS, largest gain reduction in dB.
    """
    from dask.distributed import Client, LocalCluster

    items = [tuple(item) for item in pairs]
    for item in items:
        if len(item) not in (2, 3):
            raise ValueError(f"each item is (IN, OUT) or (IN, OUT, KEY), not {item!r}")
    keys = {(os.fspath(item[0]), os.fspath(item[1])):
            (os.fspath(item[2]) if len(item) == 3 else None) for item in items}
    pairs = [(os.fspath(item[0]), os.fspath(item[1])) for item in items]
    check_pairs(pairs)
    side_chain = {name: value for name, value in
                  (("link", link), ("lookahead", lookahead), ("mix", mix)) if value is not None}
    # The settings as raw values, so that every worker runs exactly what was checked here.
    raw = trevo.parse_settings(machine=machine, **params)
    cluster = None
    own_client = None
    if client is None:
        cluster = LocalCluster(processes=True, threads_per_worker=1, dashboard_address=None)
        client = own_client = Client(cluster)
    elif isinstance(client, str):
        client = own_client = Client(client)

    # A retry removes what its killed attempt left; first attempts need not, once the batch
    # has removed what earlier runs left for all its OUTs, each folder listed once (a listing
    # per file would read a folder of many files again for every file).
    def submit(source, target, retry=False):
        return client.submit(_process_one, source, target, machine, format, raw,
                             keys[(source, target)], side_chain, retry,
                             key=f"trevo-{os.path.basename(source)}-{uuid.uuid4().hex}",
                             pure=False)

    targets = [target for _, target in pairs]
    try:
        for left in _remove_abandoned_temporaries(targets):
            LOG.info("removed '%s', the temporary file of a run that ended before finishing",
                     left)
        futures = [submit(source, target) for source, target in pairs]
        results = []
        for (source, target), future in zip(pairs, futures):
            for attempt in range(RETRIES + 1):
                try:
                    result = future.result()
                except Exception as error:  # the worker was lost, more than Dask retries
                    result = _failed(source, target, error, final=False)
                if result["status"] == "done" or result.pop("final") or attempt == RETRIES:
                    result.pop("final", None)
                    break
                future = submit(source, target, retry=True)
            if result["status"] != "done":
                LOG.error("%s: %s", source, result["error"])
            results.append(result)
        return results
    finally:
        # A killed or lost attempt's temporary file beside OUT, when no later attempt took
        # its place (never one that a live run holds).
        _remove_abandoned_temporaries(targets)
        if own_client is not None:
            own_client.close()
        if cluster is not None:
            cluster.close()


def check_pairs(pairs):
    """ValueError before any work when an OUT is one of the inputs: the same path, or the same
    file through a symbolic link (of it or of its folder) or a hard link."""
    inputs = {}
    for source, _ in pairs:
        if os.path.exists(source):
            status = os.stat(source)
            inputs[(status.st_dev, status.st_ino)] = source
    for source, target in pairs:
        if not os.path.exists(target):
            continue
        status = os.stat(target)
        same = inputs.get((status.st_dev, status.st_ino))
        if same is not None:
            raise ValueError(f"'{source}' would write '{target}', which is the input '{same}' "
                             "(the same file through a link); choose another output folder")


def audio_pairs(input_dir, output_dir):
    """(IN, OUT) for every audio file directly in input_dir, by name."""
    names = sorted(name for name in os.listdir(input_dir)
                   if name.lower().endswith(AUDIO_SUFFIXES)
                   and os.path.isfile(os.path.join(input_dir, name)))
    return [(os.path.join(input_dir, name), os.path.join(output_dir, name)) for name in names]


def format_summary(results):
    """One line per file and a total, for the shell."""
    lines = []
    for result in results:
        name = os.path.basename(result["input"])
        if result["status"] == "done":
            reduction = result["largest_gain_reduction_db"]
            lines.append(f"{name}: done in {result['seconds']:.3f} s, peak "
                         f"{result['input_peak_dbfs']:.1f} dBFS in, "
                         f"{result['output_peak_dbfs']:.1f} dBFS out, largest gain reduction "
                         + ("none" if reduction is None else f"{reduction:.1f} dB"))
        else:
            lines.append(f"{name}: failed: {result['error']}")
    failed = sum(result["status"] != "done" for result in results)
    lines.append(f"{len(results) - failed} of {len(results)} files done"
                 + (f", {failed} failed" if failed else ""))
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m trevo.batch",
        description="Every audio file of IN_DIR through the machine into OUT_DIR (same names), "
        "one dask.distributed task per file.")
    parser.add_argument("input_dir", metavar="IN_DIR")
    parser.add_argument("output_dir", metavar="OUT_DIR")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a dask scheduler, e.g. tcp://host:8786 (default: a LocalCluster)")
    parser.add_argument("-s", "--set", action="append", default=[], metavar="NAME=VALUE",
                        help="a parameter, as `trevo --set` takes it; repeat for more")
    parser.add_argument("--format", help="OUT's sample format (pcm16, float, ...)")
    parser.add_argument("--machine", help="another build of the machine library")
    trevo._add_detector_arguments(parser, "the detector of every file hears KEY")
    parser.add_argument("--key-dir", metavar="KEY_DIR",
                        help="each file's detector hears the file of its name in KEY_DIR")
    options = parser.parse_args(argv)
    try:
        params, detector = trevo._detector_settings(options, options.machine)
    except ValueError as error:
        print(f"trevo: error: {error}", file=sys.stderr)
        return 2
    if options.key is not None and options.key_dir is not None:
        print("trevo: error: give --key (one key for every file) or --key-dir (a key for each), "
              "not both", file=sys.stderr)
        return 2
    if not os.path.isdir(options.input_dir):
        print(f"trevo: error: '{options.input_dir}' is not a folder", file=sys.stderr)
        return 2
    pairs = audio_pairs(options.input_dir, options.output_dir)
    if not pairs:
        print(f"trevo: error: no audio files in '{options.input_dir}'", file=sys.stderr)
        return 1
    try:
        check_pairs(pairs)
    except ValueError as error:
        print(f"trevo: error: {error}", file=sys.stderr)
        return 2
    os.makedirs(options.output_dir, exist_ok=True)
    if options.key is not None:
        pairs = [(source, target, options.key) for source, target in pairs]
    elif options.key_dir is not None:
        pairs = [(source, target, os.path.join(options.key_dir, os.path.basename(source)))
                 for source, target in pairs]
    logging.basicConfig(format="trevo: error: %(message)s", level=logging.ERROR)
    results = process_files(pairs, options.scheduler, machine=options.machine,
                            format=options.format, raw=params, **detector)
    print(format_summary(results))
    return 0 if all(result["status"] == "done" for result in results) else 1


if __name__ == "__main__":
    sys.exit(main())
