#!/usr/bin/env python3
"""The module's speed against the machine's own time through the host driver.

    PYTHONPATH=build/python python3 python/bench/compressor_speed.py build/python/trevo_driver_timing

Both run 120 s of stereo noise at half full scale with the default setting; the best of five
runs each. The module's extra work is the scaling to full scale 32768 and back, the gain
measurement and the output array.
"""
import subprocess
import sys
import time

import numpy as np

import trevo

SECONDS = 120.0
RUNS = 5


def best_of(function):
    best = float("inf")
    for _ in range(RUNS):
        started = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - started)
    return best


def main():
    driver = float(subprocess.run([sys.argv[1], str(SECONDS)], capture_output=True, text=True,
                                  check=True).stdout)
    frames = int(SECONDS * trevo.MACHINE_RATE)
    noise = np.random.default_rng(1).uniform(-0.5, 0.5, (frames, 2))
    print(f"machine through the driver   {driver * 1000:8.1f} ms")
    for dtype in (np.float32, np.float64):
        samples = noise.astype(dtype)
        taken = best_of(lambda: trevo.Compressor().process(samples))
        print(f"Compressor.process {np.dtype(dtype).name:9s} {taken * 1000:8.1f} ms  "
              f"({100.0 * (taken / driver - 1.0):+.1f} %)")


if __name__ == "__main__":
    main()
