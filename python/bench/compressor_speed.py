#!/usr/bin/env python3
"""The module's speed against the machine's own time through the host driver.

    PYTHONPATH=build/python python3 python/bench/compressor_speed.py build/python/trevo_driver_timing

Both run 120 s of stereo noise at half full scale with the default setting (compressing, with
the gain measured); each figure is the best of ROUNDS rounds, the driver's and the module's
rounds taken in turn so that both see the same load, in processor time of the thread that
runs the machine (time.thread_time: the machine runs on the calling thread, and the kernel's
work for fresh pages of a new array counts). The module's extra work: scaling to full
scale 32768 and back, the gain measurement, and the output array.
"""
import subprocess
import sys
import time

import numpy as np

import trevo

SECONDS = 120.0
ROUNDS = 7


def timed(function):
    started = time.thread_time()
    function()
    return time.thread_time() - started


def main():
    frames = int(SECONDS * trevo.MACHINE_RATE)
    noise = np.random.default_rng(1).uniform(-0.5, 0.5, (frames, 2))
    arrays = {dtype: noise.astype(dtype) for dtype in (np.float32, np.float64)}
    outputs = {dtype: np.empty_like(array) for dtype, array in arrays.items()}
    variants = {}
    for dtype, samples in arrays.items():
        name = np.dtype(dtype).name
        variants[f"process({name})"] = lambda s=samples: trevo.Compressor().process(s)
        variants[f"process({name}, out=)"] = (
            lambda s=samples, o=outputs[dtype]: trevo.Compressor().process(s, out=o))
    best = {name: float("inf") for name in variants}
    driver = float("inf")
    for _ in range(ROUNDS):
        driver = min(driver, float(subprocess.run([sys.argv[1], str(SECONDS)], check=True,
                                                  capture_output=True, text=True).stdout))
        for name, function in variants.items():
            best[name] = min(best[name], timed(function))
    print(f"{'machine through the driver':28s} {driver * 1000:7.1f} ms")
    for name, seconds in best.items():
        print(f"{name:28s} {seconds * 1000:7.1f} ms  ({100.0 * (seconds / driver - 1.0):+5.1f} %)")


if __name__ == "__main__":
    main()
