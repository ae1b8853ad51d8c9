"""The package as `cmake --install` leaves it: importable from the prefix, with its machine."""
import os
import subprocess
import sys

import numpy as np
import pytest

import trevo
from conftest import make_signal

BUILD_DIR = os.environ["TREVO_BUILD_DIR"]
PACKAGE_DIR = os.environ["TREVO_PYTHON_INSTALL_DIR"]

CHECK = """
import os, sys
import numpy as np
import trevo, trevo.batch, trevo._location
prefix = sys.argv[1]
assert trevo.__file__.startswith(prefix + os.sep), trevo.__file__
machine = trevo._location.machine_path()
assert machine.startswith(prefix + os.sep) and os.path.isfile(machine), machine
samples = np.load(sys.argv[2])
np.save(sys.argv[3], trevo.Compressor(threshold="-30dB", ratio="4:1").process(samples))
"""


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return prefix


def installed_environment(prefix):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "TREVO_MACHINE")}
    environment["PYTHONPATH"] = str(prefix / PACKAGE_DIR)
    return environment


def test_the_installed_package_runs_its_installed_machine(tmp_path, prefix):
    samples = make_signal()
    np.save(tmp_path / "in.npy", samples)
    done = subprocess.run([sys.executable, "-c", CHECK, str(prefix), str(tmp_path / "in.npy"),
                           str(tmp_path / "out.npy")],
                          capture_output=True, text=True, cwd=tmp_path,
                          env=installed_environment(prefix))
    assert done.returncode == 0, done.stderr
    expected = trevo.Compressor(threshold="-30dB", ratio="4:1").process(samples)
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), expected)


def test_the_installed_commands_start(tmp_path, prefix):
    for module in ("trevo", "trevo.batch"):
        done = subprocess.run([sys.executable, "-m", module, "--help"], capture_output=True,
                              text=True, cwd=tmp_path, env=installed_environment(prefix))
        assert done.returncode == 0, done.stderr
        assert f"python3 -m {module}" in done.stdout
