#!/usr/bin/env python3
"""Writes fuzz_reader_file's regression inputs made from scratch (into
../regressions/reader_file/): small ASF files that hold just the objects a
fault needs."""
import os
import struct
import uuid


def guid(text):
    return uuid.UUID(text).bytes_le


HEADER = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")
FILE_PROPERTIES = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")
EXTENDED_CONTENT = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850")


def asf_object(kind, body):
    return kind + struct.pack("<Q", 24 + len(body)) + body


def file_properties(duration=10_000_000):
    body = bytes(16)  # file id
    body += struct.pack("<6Q", 0, 0, 0, duration, duration, 0)  # size, date, packets, play, send, preroll
    body += struct.pack("<4I", 2, 3200, 3200, 128000)  # flags (seekable), packet sizes, bitrate
    return asf_object(FILE_PROPERTIES, body)


def descriptor(name, stored_type, value):
    encoded = (name + "\0").encode("utf-16-le")
    return struct.pack("<H", len(encoded)) + encoded + struct.pack("<HH", stored_type, len(value)) + value


def header(*objects):
    return asf_object(HEADER, struct.pack("<IBB", len(objects), 1, 2) + b"".join(objects))


REGRESSIONS = {
    # A descriptor with an empty binary value: copied out with memcpy from a
    # null pointer (undefined, caught by UBSan).
    "empty-attribute-value.asf-header": header(
        file_properties(),
        asf_object(EXTENDED_CONTENT, struct.pack("<H", 1) + descriptor("WM/Empty", 1, b""))),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "regressions", "reader_file")
    os.makedirs(folder, exist_ok=True)
    for name, data in REGRESSIONS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
