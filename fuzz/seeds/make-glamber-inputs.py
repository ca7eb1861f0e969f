#!/usr/bin/env python3
"""Writes fuzz_glamber_read's seeds (glamber_read/) and its regression inputs
(../regressions/glamber_read/).

An input is a 15-byte plan and then two bytes per host read (see the
harness's opening comment):
  plan: mode index (bit 4: fmp35, bit 5: no progress callback), first sector,
        range length - 1, sectors per request - 1, retry limit (int8),
        fixed overlap (0: none, else value + 100), sectors read past the end,
        abort at host read n (u16, 0: never), abort before read n (0: never),
        switch range after n reads (0: never), second first sector, second
        length - 1, second sectors per request (0: unchanged), spare byte
  host read: action (bits 0-2 kind, bit 3 leave ENOMEDIUM, bit 4 change the
        sectors per request to 1 + argument % 40), argument
Kinds: 0 exact, 1 short, 2 error status, 3 -999, 4 shifted by 2 * int8 words,
5 garbage, 6 more than asked, 7 nothing.
"""
import os
import struct

MODES = [0, 2, 8, 16, 32, 64, 128, 255, 223, 1, 4, 5, 33, 36, 37, 0x7FFFFFFF]
EXACT, SHORT, STATUS, ABANDON, SHIFTED, GARBAGE, MORE, NOTHING = range(8)
ENOMEDIUM_LEFT = 0x08


def plan(mode, first=0, length=8, per_request=8, retry=20, overlap=0, past_end=0, abort_at=0,
         abort_before=0, switch_after=0, second_first=0, second_length=1, second_per_request=0, flags=0):
    return struct.pack("<7BH6B", MODES.index(mode) | flags, first, length - 1, per_request - 1, retry & 0xFF,
                       overlap, past_end, abort_at, abort_before, switch_after, second_first, second_length - 1,
                       second_per_request, 0)


def reads(*actions):
    return b"".join(bytes([a & 0xFF, b & 0xFF]) for a, b in actions)


SEEDS = {
    "fast-exact": plan(0, first=3, length=20, per_request=7),
    "verify-exact": plan(255, first=1, length=12, per_request=12),
    "verify-jitter": plan(255, length=40, per_request=13) + reads((SHIFTED, 3), (EXACT, 0), (SHIFTED, -2), (SHORT, 4)),
    "skip-mode-errors": plan(223, length=30, per_request=10, retry=10) + reads((STATUS, 0), (ABANDON, 0), (NOTHING, 0),
                                                                             (MORE, 3), (GARBAGE, 9)),
    "overlap-only-cancel": plan(4, first=100, length=16, per_request=5, abort_at=3, abort_before=5),
    "switch-range": plan(1, length=10, per_request=4, switch_after=4, second_first=50, second_length=6,
                         second_per_request=2, flags=0x10),
    "one-sector-requests": plan(37, length=6, per_request=1, overlap=103) + reads((EXACT | 0x10, 3)),
}

# The faults found by fuzzing; each input fails on the code before its fix.
REGRESSIONS = {
    # Mode 0 read past the range's last sector: the engine spun for ever.
    "fast-mode-past-range-end": plan(0, first=10, length=3, per_request=26, past_end=2),
    "mode-128-past-range-end": plan(128, first=0, length=1, per_request=1, past_end=2),
    # After a -999 the engine found a stale ENOMEDIUM and gave up with the flag clear.
    "stale-enomedium-after-abandon": plan(255, length=4, per_request=4) + reads((ABANDON, 0), *[(NOTHING, 0)] * 8),
    "host-leaves-enomedium": plan(255, length=4, per_request=4) + reads(*[(NOTHING | ENOMEDIUM_LEFT, 0)] * 4),
    # Mode 255, short range, first two reads 1 and 2 frames late: never verified.
    "short-range-late-first-reads": plan(255, first=0, length=5, per_request=8) + reads((SHIFTED, 1), (SHIFTED, 2)),
    "range-41-six-late-reads": plan(255, first=0, length=41, per_request=41)
    + reads(*[(SHIFTED, 2 * (i % 3) + 1) for i in range(6)]),
}

# Faults found and not mended yet: kept out of the smoke pass's replay until
# they are (then moved to REGRESSIONS).
PENDING = {
    # Mode 1 through fmp35 (retry limit 20), range 247..267, one sector per
    # request, overlap fixed at one sector, the abort flag set at the fifth
    # host read (then cleared and the sector read again); the reads: nothing
    # (leaving ENOMEDIUM), 100 words late, exact (leaving ENOMEDIUM), then
    # only exact reads: the range's first sector takes some 6600 host reads,
    # with no skip.
    "mode-1-first-sector-after-early-failures":
    plan(1, first=247, length=21, per_request=1, retry=0, overlap=3, abort_at=5, abort_before=246, switch_after=252,
         second_first=235, second_length=16, second_per_request=255, flags=0x10)
    + reads((NOTHING | ENOMEDIUM_LEFT | 0x10 | 0xE0, 0), (SHIFTED, 50), (EXACT | ENOMEDIUM_LEFT, 2)),
    # Mode 37 (verify, overlap, never skip), range 0..5, one sector per
    # request, overlap fixed at one sector; the reads: exact, exact, 40 words
    # late (leaving ENOMEDIUM), then only exact reads: sector 0 is still not
    # delivered after 27,000 of them.
    "mode-37-one-sector-requests-after-early-failures":
    plan(37, first=0, length=6, per_request=1, retry=20, overlap=0x31, past_end=0x67)
    + reads((EXACT, 0x10), (EXACT, 0x27), (SHIFTED | ENOMEDIUM_LEFT, 0x14), (EXACT, 0x03)),
    # Mode 255, range 0..39, 13 sectors per request: two exact reads, then
    # the sectors per request go down to 1, a read 6 words early, and only
    # exact reads after it: sector 0 is not delivered after 86,000.
    "mode-255-one-sector-requests-after-an-early-read":
    plan(255, first=0, length=40, per_request=13, retry=20)
    + reads((EXACT, 0), (EXACT, 0), (SHIFTED | 0x10, 0), (EXACT, 0), (SHIFTED, 3)),
}


def write_all(folder, inputs):
    os.makedirs(folder, exist_ok=True)
    for name, data in inputs.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_all(os.path.join(here, "glamber_read"), SEEDS)
    write_all(os.path.join(here, "..", "regressions", "glamber_read"), REGRESSIONS)
    write_all(os.path.join(here, "..", "regressions-pending", "glamber_read"), PENDING)
