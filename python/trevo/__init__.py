"""The trevo side-chain compressor machine for Python.

    import soundfile, trevo
    samples, rate = soundfile.read("in.wav", dtype="float32")
    c = trevo.Compressor(threshold="-20dB", ratio="4:1", attack="10ms")
    soundfile.write("out.wav", c.process(samples, rate), rate, subtype="FLOAT")

Parameters take the names and values of `trevo --set`: short or long names in any case, with
spaces, "-" and "_" ignored ("f_cut", "fcut"), "threshold" for the machine's "Treshold"; an
int is a raw value, a str carries the unit of the machine's text ("-20dB", "4:1", "10ms",
"1200Hz") or is a label ("12dB bp", "Envelope").
"""
from ._trevo import MACHINE_RATE, Compressor, parse_settings, process_file

__all__ = ["MACHINE_RATE", "Compressor", "parse_settings", "process_file"]
