#!/usr/bin/env python3
"""Writes the request streams that seed fuzz_encoder_run (into encoder_run/).

Each file is the harness's input: one byte choosing the base-name field
(0: a usable name in the harness's scratch folder), then the request stream
after that field: bitrate, sample rate, channels, track number and tag block
length as 32-bit little-endian values, the tag block, and the commands.
Run it again after changing the format; the files are kept in the tree.
"""
import math
import os
import struct

SAMPLE, FINISH, ABORT = 0, 1, 2


def header(bitrate=128000, rate=44100, channels=2, track=5, tags=(b"Title", b"Artist", b"Album")):
    texts = list(tags) + [b""] * (9 - len(tags))
    block = b"".join(t + b"\0" for t in texts)
    return struct.pack("<5I", bitrate, rate, channels, track, len(block)) + block


def tone(frames, frequency=440.0):
    out = bytearray()
    for i in range(frames):
        value = int(8000 * math.sin(2 * math.pi * frequency * i / 44100))
        out += struct.pack("<hh", value, -value)
    return bytes(out)


def sample(pcm):
    return struct.pack("<II", SAMPLE, len(pcm)) + pcm


def command(code):
    return struct.pack("<I", code)


SEEDS = {
    "finish-two-samples": b"\0" + header() + sample(tone(1024)) + sample(tone(333)) + command(FINISH),
    "abort-after-sample": b"\0" + header(64000, 44100, 2, 0) + sample(tone(2048)) + command(ABORT),
    "mono-22k-odd-lengths": b"\0" + header(32000, 22050, 1, 12, (b"T",) * 9) + sample(tone(100)[:7])
    + command(7) + sample(b"") + command(FINISH),
    "no-codec-ready-1": b"\0" + header(1, 96000, 6) + sample(tone(10)) + command(FINISH),
    "broken-mid-sample": b"\0" + header() + struct.pack("<II", SAMPLE, 4096) + tone(100),
    "short-tag-block": b"\0" + header(tags=(b"only",))[:-4],
    "unterminated-name": b"\2" + header() + command(FINISH),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "encoder_run")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
