"""The examples of README.md and docs/*.md, run as a reader would run them, in a folder with
files to work on. Every ```python block runs; a ```sh block runs when its info string says
`run`; `<!-- expect: TEXT -->` lines after a block name text its output must contain (the
convention is written down in docs/development.md)."""
import glob
import os
import re
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest
import soundfile

from conftest import make_signal

SOURCE = os.environ["TREVO_SOURCE_DIR"]
BUILD = os.environ["TREVO_BUILD_DIR"]
PAGES = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*\n((?:<!-- expect: .*? -->\n)*)",
                   re.DOTALL | re.MULTILINE)
EXPECT = re.compile(r"^<!-- expect: (.*?) -->$", re.MULTILINE)
RATE = 44100


class Block:
    def __init__(self, page, line, info, code, expected):
        words = info.split()
        self.page = os.path.relpath(page, SOURCE)
        self.line = line
        self.language = words[0] if words else ""
        self.flags = words[1:]
        self.code = code
        self.expected = expected

    @property
    def runs(self):
        return self.language == "python" or (self.language == "sh" and "run" in self.flags)

    def __repr__(self):
        return f"{self.page}:{self.line}"


def page_blocks(page):
    text = open(page, encoding="utf-8").read()
    blocks = []
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        blocks.append(Block(page, line, match.group(1), match.group(2),
                            EXPECT.findall(match.group(3))))
    return text, blocks


def all_blocks():
    return [block for page in PAGES for block in page_blocks(page)[1]]


def runnable_blocks():
    return [block for block in all_blocks() if block.runs]


def write_quiet_start(path):
    """Half a second at -60 dBFS, then a loud stretch: the opening a detector must settle on."""
    t = np.arange(2 * RATE) / RATE
    tone = np.sin(2 * np.pi * 220.0 * t)
    level = np.where(t < 0.5, 0.001, 0.8)
    soundfile.write(path, np.stack([tone * level] * 2, axis=1).astype(np.float32), RATE,
                    subtype="FLOAT")


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """The top of a source tree after a build, with the files the examples work on."""
    soundfile.write(tmp_path / "in.wav", make_signal(), RATE, subtype="FLOAT")
    soundfile.write(tmp_path / "in.flac", make_signal(seed=1), RATE, subtype="PCM_16")
    soundfile.write(tmp_path / "voice.wav", make_signal(channels=1, seed=2), RATE,
                    subtype="PCM_16")
    soundfile.write(tmp_path / "in.pcm", make_signal(rate=48000, seed=3), 48000,
                    subtype="PCM_16", format="RAW")
    write_quiet_start(tmp_path / "quiet-start.wav")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", "in.wav", "-c:a",
                    "flac", "in.mkv"], cwd=tmp_path, check=True)
    (tmp_path / "takes").mkdir()
    for index in range(3):
        soundfile.write(tmp_path / "takes" / f"take-{index}.wav",
                        make_signal(seconds=0.5, seed=index), RATE, subtype="PCM_16")
    os.symlink(BUILD, tmp_path / "build")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    os.symlink(sys.executable, bin_dir / "python3")
    os.symlink(os.environ["TREVO_CLI"], bin_dir / "trevo")
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setenv("LV2_PATH", os.path.join(BUILD, "lib", "lv2"))
    return tmp_path


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def shell_commands(code):
    """The block's commands, a line ending in `|` or `\\` joined with the next."""
    commands, pending = [], ""
    for line in code.splitlines():
        pending += line + "\n"
        stripped = re.sub(r"\s+#.*$", "", line).rstrip()
        if stripped.endswith("|") or stripped.endswith("\\"):
            continue
        if pending.strip():
            commands.append(pending)
        pending = ""
    return commands


def run_shell(code, folder):
    """Runs the block's commands in order; returns their output, standard error included."""
    port = free_port()
    servers, output = [], ""
    try:
        for command in shell_commands(code):
            command = command.replace("scheduler-host:8786", f"127.0.0.1:{port}")
            command = command.replace("--port 8786", f"--port {port}")
            bare = re.sub(r"\s+#.*$", "", command.strip())
            if bare.endswith("&"):
                servers.append(subprocess.Popen(["bash", "-c", bare[:-1]], cwd=folder,
                                                start_new_session=True,
                                                stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
                continue
            if servers and "tcp://" in command:
                wait_for_a_worker(port)
            done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=300)
            assert done.returncode == 0, command + "\n" + done.stderr
            output += done.stdout + done.stderr
    finally:
        for server in servers:
            os.killpg(server.pid, signal.SIGTERM)
            server.wait(timeout=30)
    return output


def wait_for_a_worker(port):
    from dask.distributed import Client

    deadline = time.monotonic() + 60
    while True:
        try:
            with Client(f"tcp://127.0.0.1:{port}", timeout=5) as client:
                client.wait_for_workers(1, timeout=60)
                return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def contains(output, expected):
    """`expected` in `output`, any run of spaces in it matching any run of white space."""
    pattern = r"\s+".join(re.escape(word) for word in expected.split())
    return re.search(pattern, output) is not None


def test_every_page_is_read_and_the_examples_are_found():
    names = [os.path.relpath(page, SOURCE) for page in PAGES]
    assert "README.md" in names and "docs/development.md" in names
    blocks = runnable_blocks()
    assert sum(block.language == "python" for block in blocks) >= 3
    assert sum(block.language == "sh" for block in blocks) >= 6


def test_every_expectation_follows_a_block_that_runs():
    """An expect line anywhere else would be checked by nothing."""
    for page in PAGES:
        text, blocks = page_blocks(page)
        attached = sum(len(block.expected) for block in blocks if block.runs)
        assert len(EXPECT.findall(text)) == attached, page


@pytest.mark.parametrize("block", runnable_blocks(), ids=repr)
def test_example(folder, block):
    if block.language == "python":
        done = subprocess.run([sys.executable, "-c", block.code], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=300)
        assert done.returncode == 0, done.stderr
        assert done.stdout
        output = done.stdout + done.stderr
    else:
        output = run_shell(block.code, folder)
    for expected in block.expected:
        assert contains(output, expected), f"{block}: {expected!r} not in\n{output}"
    if "trevo.batch" in block.code:
        assert sorted(os.listdir(folder / "out")) == ["take-0.wav", "take-1.wav", "take-2.wav"]
