"""The README's Python section, run as a reader would run it, in a folder with its files."""
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest
import soundfile

from conftest import make_signal

README = os.path.join(os.environ["TREVO_SOURCE_DIR"], "README.md")
SECTION = "## Python: `import trevo`"


def section_blocks():
    text = open(README, encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    section = text[start:end if end >= 0 else len(text)]
    return re.findall(r"```(python|sh)\n(.*?)```", section, re.DOTALL)


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """in.wav and a folder takes/ of three files; `python3` is this interpreter."""
    soundfile.write(tmp_path / "in.wav", make_signal(), 44100, subtype="FLOAT")
    (tmp_path / "takes").mkdir()
    for index in range(3):
        soundfile.write(tmp_path / "takes" / f"take-{index}.wav",
                        make_signal(seconds=0.5, seed=index), 44100, subtype="PCM_16")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    os.symlink(sys.executable, bin_dir / "python3")
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    return tmp_path


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_the_section_has_its_examples():
    kinds = [kind for kind, _ in section_blocks()]
    assert kinds.count("python") >= 2 and kinds.count("sh") >= 2


@pytest.mark.parametrize("index", range(len(section_blocks())))
def test_example(folder, index):
    kind, code = section_blocks()[index]
    if kind == "python":
        done = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        assert done.stdout
        return
    # Shell lines; a line ending in '&' is a server, run here on a free port of this host.
    port = free_port()
    servers = []
    try:
        for line in code.splitlines():
            command = line.split("#")[0].strip()
            if not command:
                continue
            command = command.replace("scheduler-host:8786", f"127.0.0.1:{port}")
            command = command.replace("--port 8786", f"--port {port}")
            if command.endswith("&"):
                servers.append(subprocess.Popen(command[:-1], shell=True, cwd=folder,
                                                start_new_session=True,
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
                continue
            if servers:
                wait_for_a_worker(port)
            done = subprocess.run(command, shell=True, cwd=folder, capture_output=True,
                                  text=True, timeout=300)
            assert done.returncode == 0, command + "\n" + done.stderr
            assert "3 of 3 files done" in done.stdout
    finally:
        for server in servers:
            os.killpg(server.pid, signal.SIGTERM)
            server.wait(timeout=30)
    assert sorted(os.listdir(folder / "out")) == ["take-0.wav", "take-1.wav", "take-2.wav"]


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
