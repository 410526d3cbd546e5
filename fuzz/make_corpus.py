#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets (fuzz/corpus/<name>/) from the
strings the tests use, each framed the way its target reads its input.
Run it again after changing a target's framing: python3 fuzz/make_corpus.py"""
import os
import shutil
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def join(values):
    return "&".join(str(v) for v in values)


def zone(points, pad=-1):
    xs = [p[0] for p in points] + [pad] * (16 - len(points))
    ys = [p[1] for p in points] + [pad] * (16 - len(points))
    return xs[:16] + ys[:16]


def square(k):
    x = 10 + 100 * k
    return [(x, 10), (x + 50, 10), (x + 50, 60), (x, 60)]


pair = join(zone(square(0)) + zone([(10, 10), (60, 10), (35, -20)]))
gate = join(zone([(10, 10), (80, 10), (90, 50), (50, 90), (10, 60)]) + [5]) + "&Gate"
four = join(zone(square(0)) + zone(square(1)) + zone(square(2)) + zone(square(3)) + [5, 0, 7, 0]) + "&A&B&C&D"
sixteen = [(400 + 10 * i, 300 if i % 2 else 320) for i in range(16)]
wide = join(zone(sixteen) + zone(square(1)) + zone(square(2)) + zone(square(3)) + [20, 4, -3, 4]) + "&a&b&c&d&e"
forty = join(range(1000, 1040))
saturate = "99999999999&-99999999999&2147483648&-2147483649"

seeds = {
    "motion_block": {
        "list": b"\x01" + b"0&0&0&0&0&1&1&1&1&1&1&1",
        "rows": b"\x01" + b"1000|0100|0000\n1070|-1111|1111",
        "short": b"\x05" + b"1&2\n000\n0002",
    },
    "region": {
        "regions": b"\x02\x03" + b"1&0&0&0&0|2&10&20&110&70|3&-2147483648&-2147483648&-2147483648&-2147483648",
        "rectangles": b"\x06\x01" + b"1&-5&10&100&50&7\n2&10&20&100&50&0\n4&10&20&100&50&3",
        "pair_reset": b"\x09\x00" + b"0&anything\n1",
        "saturate": b"\x02\x02" + saturate.encode(),
    },
    "colours": {
        "triples": b"\x00\x09" + b"255&0&0\n1&2&3&4&5&6\n256&-1&4096\n2147483647&-2147483648\n5 &6",
        "utf16": b"\x81\x0c" + "1&2&3".encode("utf-16-le"),
    },
    "assign_font": {
        "dejavu": struct.pack("<i", 20) + b"\x00" + b"DejaVu Sans",
        "negative": struct.pack("<i", -30) + b"\x00" + b"DejaVu Sans Mono",
        "huge": struct.pack("<i", 5000) + b"\x00" + b"x",
        "empty": struct.pack("<i", -2147483648) + b"\x00",
    },
    "poly_array": {
        "pair_4_3": b"\x00\x00" + b"4&3\n" + pair.encode(),
        "pair_forty": b"\x00\x00" + b"4&3\n" + pair.encode() + b"\n" + forty.encode(),
        "gate": b"\x01\x01" + b"\n" + gate.encode(),
        "four_5070": b"\x01\x04" + b"\n" + four.encode(),
        "four_bounds": b"\x02\x09" + b"\n" + wide.encode(),
        "saturate": b"\x00\x00" + b"40&-2\n" + saturate.encode(),
    },
    "point_counts": {
        "pair": b"\x00" + b"4&-3\nx&1",
        "multi": b"\x01" + b"1&-3&5&7\n1&2&" + b"0" * 95 + b"7",
    },
    "add_zone": {
        "north_gate": b"\x01" + b"North Gate\nfifth",
        "long": b"\x01" + b"q" * 34 + "\u20ac".encode() + b"\n" + b"n" * 120,
        "unstarted": b"\x00" + b"Gate",
    },
    "zone_rename": {
        "north_gate": b"\x00" + b"1&North Gate\n0&  West\n2&East\n-1&East\nx&East\n1 East\n1&",
        "long": b"\x00" + b"0&" + b"n" * 80 + b"\n3&" + b"a" * 62 + "\u00e9".encode(),
    },
}


def step_text(member, text, raw=False):
    data = text.encode("utf-16-le") if raw else text.encode()
    return bytes([0x87 if raw else 7, member]) + struct.pack("<H", len(data)) + data


def mouse(msg, x, y):
    return bytes([0, msg, x, y])


def value(member, v):
    return bytes([5, member, v & 0xFF])


# The sequence target: a pair drawn with the mouse in uiMode 9, the multi
# set loaded and edited in uiMode 12, paints in between.
seq_pair = (bytes([4, 0]) + value(1, 0) + mouse(1, 20, 20) + mouse(2, 20, 20) + mouse(2, 80, 20)
            + mouse(2, 80, 80) + mouse(3, 30, 80) + bytes([10]) + value(1, 1) + bytes([10])
            + mouse(2, 50, 20) + mouse(2, 60, 5) + mouse(3, 40, 2) + bytes([10]) + value(6, 3)
            + bytes([9, 0, 9, 1, 10]))
seq_multi = (bytes([4, 1]) + value(4, 4) + step_text(0, four) + step_text(2, "North Gate")
             + value(1, 2) + mouse(2, 100, 100) + mouse(2, 140, 100) + mouse(2, 140, 115) + mouse(3, 100, 115)
             + bytes([9, 4]) + step_text(3, "1&North Gate") + value(2, 0) + value(2, -1) + value(3, 0)
             + bytes([10, 9, 0, 0x8b, 10]))
seq_load = (bytes([4, 0]) + step_text(1, "4&3") + step_text(0, pair) + bytes([10]) + mouse(1, 60, 60)
            + mouse(0, 70, 70) + mouse(2, 70, 70) + bytes([4, 4]) + value(5, 1) + bytes([10]))


def edit(what, x, y):
    return bytes([12, what, x, y])


# The same pair drawn by editing steps, its edge chosen, a vertex dragged.
seq_edit = (bytes([4, 0]) + value(1, 0) + edit(2, 20, 20) + edit(2, 80, 20) + edit(2, 80, 80) + edit(2, 20, 80)
            + edit(3, 50, 100) + value(1, 1) + edit(2, 50, 20) + edit(2, 60, 2) + edit(3, 40, 1)
            + edit(0, 80, 80) + edit(1, 90, 90) + edit(2, 90, 90) + bytes([10])
            + bytes([4, 1]) + value(4, 4) + step_text(0, "") + step_text(2, "Gate") + value(1, 0)
            + edit(0x82, 100, 30) + edit(0x82, 140, 30) + edit(0x82, 140, 70) + edit(0x83, 90, 90) + bytes([10]))
seeds["control_sequence"] = {"pair_by_mouse": seq_pair, "multi_edit": seq_multi, "pair_loaded": seq_load,
                             "pair_by_steps": seq_edit}

for name, files in seeds.items():
    d = os.path.join(root, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for fname, data in files.items():
        with open(os.path.join(d, fname), "wb") as f:
            f.write(data)
