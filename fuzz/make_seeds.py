#!/usr/bin/python3
"""Writes the seed inputs of fuzz_explode into fuzz/corpus.

Each seed is one scene in the input format that fuzz/fuzz_explode.cpp
describes at its top: flags, the stored settings, host text 3053, host
faults, a drawing and the steps to run. Run: /usr/bin/python3 fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# flags
STORE, KEEP_ENTSIZE, FREE_DEAD, NO_HOST_TEXT, SEL_AFTER, LOG, SHORT_VALUE, WRONG_TYPE = (
    1, 2, 4, 8, 16, 32, 64, 128)

# indices into SpecialValues
NAN, INF, NINF, HUGE, L7493, L7494, HALF, ONE_HALF = 1, 2, 3, 5, 13, 14, 18, 19


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


def settings(seg_count=10, by_length=1, reduce=1, seg_length=0.2, tolerance=0.05, raw=None):
    if raw is not None:
        return bytes(raw)
    return struct.pack("<iiiff", seg_count, by_length, reduce, seg_length, tolerance)


def text(s):
    b = s.encode("latin-1") if isinstance(s, str) else s
    return bytes([len(b)]) + b


# entities: kind byte, length override byte, fields
def line(x1, y1, x2, y2, length=0):
    return bytes([0, length]) + f32(x1, y1, x2, y2)


def arc(cx, cy, r, start, sweep, length=0):
    return bytes([1, length]) + f32(cx, cy, r, start, sweep)


def circle(cx, cy, r, length=0):
    return bytes([2, length]) + f32(cx, cy, r)


def ellipse(cx, cy, mx, my, ratio, start, end, length=0):
    return bytes([3, length]) + f32(cx, cy, mx, my, ratio, start, end)


def full_ellipse(cx, cy, mx, my, ratio, start, length=0):
    return bytes([4, length]) + f32(cx, cy, mx, my, ratio, start)


def bezier(points, closed, length=0):
    pieces = (len(points) - 1) // 3
    assert 3 * pieces + 1 == len(points)
    return bytes([5, length, pieces - 1, 1 if closed else 0]) + b"".join(f32(x, y) for x, y in points)


def path(nodes, closed, length=0):
    return bytes([6, length, len(nodes), 1 if closed else 0]) + b"".join(f32(x, y) for x, y in nodes)


def point(x, y, length=0):
    return bytes([7, length]) + f32(x, y)


def label(x, y, s, length=0):
    return bytes([8, length]) + f32(x, y) + text(s)


def record(raw, length=0):
    return bytes([9, length, len(raw)]) + bytes(raw)


# faults: kind, call number, value index
def fault(kind, call, value=0):
    return bytes([kind]) + struct.pack("<I", call) + bytes([value])


CALPT, CLONE, RESIZE, DIST_AT, DIST_ALWAYS = range(5)


# steps
def notify(code=12):
    return bytes([0, 1 if code == 12 else code])


def expl(picks, outcome=0, long_run=False):
    return bytes([1, 200 if long_run else outcome, len(picks)]) + bytes(picks)


def options(ok, number=None, length=None, tolerance=None, click=None, toggle=False):
    acts = 0
    tail = b""
    if number is not None:
        acts |= 1
        tail += struct.pack("<i", number)
    if length is not None:
        acts |= 2
        tail += f32(length)
    if tolerance is not None:
        acts |= 4
        tail += f32(tolerance)
    if click == 1030:
        acts |= 8
    elif click == 1031:
        acts |= 16
    if toggle:
        acts |= 32
    return bytes([2, 1 if ok else 0, acts]) + tail


def about():
    return bytes([3])


def reload():
    return bytes([4])


def thread():
    return bytes([5])


def scene(flags=0, stored=None, host_text="Software\\Vorstal", faults=(), entities=(), steps=()):
    out = bytes([flags]) + (stored if stored is not None else settings())
    out += text(host_text)
    out += bytes([len(faults)]) + b"".join(faults)
    out += bytes([len(entities)]) + b"".join(entities)
    out += bytes([len(steps)]) + b"".join(steps)
    return out


def every_kind():
    return [
        line(0, 0, 3, 4),
        arc(1, 1, 2, 30, 120),
        circle(5, 5, 1.5),
        ellipse(0, 0, 3, 1, 0.5, 0.3, 2.5),
        full_ellipse(2, 2, 2, 0, 0.4, 0),
        bezier([(0, 0), (1, 2), (3, 2), (4, 0), (5, -2), (7, -2), (8, 0)], False),
        bezier([(0, 0), (2, 3), (4, 3), (6, 0), (4, -3), (2, -3), (0, 0)], True),
        path([(0, 0), (1, 0.02), (2, 0), (3, 0), (4, 1), (5, 2)], False),
        path([(0, 0), (2, 0), (2, 2), (0, 2)], True),
        point(1, 1),
        label(2, 2, "note"),
    ]


ALL = list(range(11))

SEEDS = {
    # defaults: by length 0.2, reduce with 0.05
    "defaults_every_kind": scene(entities=every_kind(), steps=[notify(), expl(ALL)]),
    "defaults_logged": scene(flags=LOG, entities=every_kind(), steps=[notify(), expl(ALL)]),
    "stored_by_number_no_reduce": scene(
        flags=STORE, stored=settings(10, 0, 0), entities=every_kind(), steps=[notify(), expl(ALL)]),
    "stored_by_number_reduce_logged": scene(
        flags=STORE | LOG, stored=settings(4, 0, 1), entities=every_kind(), steps=[notify(), expl(ALL)]),
    # the worked example: by number 5 samples the path's own nodes
    "worked_example": scene(
        flags=STORE | LOG, stored=settings(5, 0, 1),
        entities=[path([(0, 0), (1, 0.02), (2, 0), (3, 0), (4, 1), (5, 2)], False)],
        steps=[notify(), expl([0])]),
    # the largest record: 7493 segments, 59994 bytes
    "largest_record": scene(
        flags=STORE, stored=settings(7493, 0, 0), entities=[line(0, 0, 1498.6, 0), circle(0, 0, 100)],
        steps=[notify(), expl([0, 1])]),
    "too_many_nodes": scene(
        flags=STORE, stored=settings(7494, 0, 1), entities=[line(0, 0, 1, 0), point(0, 0)],
        steps=[notify(), expl([0, 1])]),
    "negative_count": scene(
        flags=STORE, stored=settings(-1, 0, 1), entities=[line(0, 0, 1, 0)], steps=[notify(), expl([0])]),
    "count_zero_and_one": scene(
        flags=STORE, stored=settings(1, 0, 1),
        entities=[line(0, 0, 1, 0), circle(0, 0, 1), path([(0, 0), (1, 1), (2, 0)], True)],
        steps=[notify(), expl([0, 1, 2])]),
    "by_length_limits": scene(
        entities=[line(0, 0, 1, 0, L7493), line(0, 0, 1, 0, L7494), line(0, 0, 0.5, 0), line(0, 0, 1.5, 0),
                  line(0, 0, 0.05, 0)],
        flags=STORE, stored=settings(10, 1, 0),
        steps=[notify(), expl([0, 1, 2, 3, 4])]),
    "odd_lengths": scene(
        entities=[line(0, 0, 1, 0, NAN), line(0, 0, 1, 0, INF), line(0, 0, 1, 0, NINF), line(0, 0, 1, 0, HUGE),
                  circle(0, 0, 1, HALF), arc(0, 0, 1, 0, 90, ONE_HALF)],
        steps=[expl([0, 1, 2, 3, 4, 5])]),
    "nan_settings": scene(
        flags=STORE, stored=settings(10, 1, 1, float("nan"), float("nan")), entities=every_kind(),
        steps=[notify(), expl(ALL)]),
    "zero_segment_length": scene(
        flags=STORE, stored=settings(10, 1, 1, 0.0, 0.05), entities=every_kind(), steps=[notify(), expl(ALL)]),
    "infinite_tolerance": scene(
        flags=STORE | LOG, stored=settings(20, 0, 1, 0.2, float("inf")), entities=every_kind(),
        steps=[notify(), expl(ALL)]),
    "negative_tolerance": scene(
        flags=STORE, stored=settings(20, 0, 1, 0.2, -0.05), entities=every_kind(), steps=[notify(), expl(ALL)]),
    "flags_not_0_or_1": scene(
        flags=STORE, stored=settings(8, -7, 0x100, 0.2, 0.05), entities=every_kind(), steps=[notify(), expl(ALL)]),
    "point_fails": scene(
        flags=LOG, faults=[fault(CALPT, 3)], entities=[line(0, 0, 3, 0), circle(0, 0, 1)],
        steps=[expl([0, 1])]),
    "clone_fails": scene(faults=[fault(CLONE, 1)], entities=[line(0, 0, 3, 0), circle(0, 0, 1)],
                         steps=[expl([0, 1])]),
    "first_resize_fails": scene(faults=[fault(RESIZE, 1)], entities=[line(0, 0, 3, 0), circle(0, 0, 1)],
                                steps=[expl([0, 1])]),
    "reduction_resize_fails": scene(
        flags=LOG, faults=[fault(RESIZE, 2)], entities=[line(0, 0, 3, 0), circle(0, 0, 1)], steps=[expl([0, 1])]),
    "distance_nan": scene(
        flags=LOG, faults=[fault(DIST_AT, 2, NAN)], entities=[line(0, 0, 3, 0), arc(0, 0, 5, 0, 40)],
        steps=[expl([0, 1])]),
    "distance_always_infinite": scene(
        faults=[fault(DIST_ALWAYS, 0, NINF)], entities=every_kind(), steps=[expl(ALL)]),
    "entsize_kept_dead_freed": scene(
        flags=KEEP_ENTSIZE | FREE_DEAD, faults=[fault(CALPT, 40)], entities=every_kind(),
        steps=[expl(ALL), expl(ALL)]),
    "outcome_not_zero": scene(entities=every_kind(), steps=[expl(ALL, outcome=240), expl([])]),
    "selection_after_entry": scene(flags=SEL_AFTER, entities=every_kind(), steps=[expl(ALL), about()]),
    "options_ok_then_expl": scene(
        flags=LOG, entities=every_kind(),
        steps=[notify(), options(True, number=6, length=0.5, tolerance=0.01, click=1030, toggle=True), expl(ALL)]),
    "options_cancel": scene(
        entities=every_kind(), steps=[options(False, number=-5, length=0.0, click=1030), expl(ALL)]),
    "options_odd_values": scene(
        entities=every_kind(),
        steps=[options(True, number=7493, length=float("nan"), tolerance=float("-inf"), click=1031), expl(ALL),
               options(True, number=-2147483648, click=1030), expl(ALL)]),
    "reload_reads_again": scene(
        flags=STORE, stored=settings(3, 0, 1), entities=every_kind(),
        steps=[notify(), thread(), notify(), reload(), expl(ALL), notify(), expl(ALL)]),
    "host_text_long": scene(
        flags=STORE, host_text="K" * 226, entities=[line(0, 0, 1, 1)],
        steps=[notify(), options(True), reload(), notify(), expl([0])]),
    "host_text_fits_load": scene(
        flags=STORE, stored=settings(4, 0, 0), host_text="K" * 225, entities=[line(0, 0, 1, 1)],
        steps=[notify(), options(True), expl([0])]),
    "host_text_missing": scene(flags=NO_HOST_TEXT, entities=[line(0, 0, 1, 1)],
                               steps=[notify(), options(True), expl([0])]),
    "stored_value_wrong": scene(
        flags=STORE | SHORT_VALUE, stored=settings(3, 0, 0), entities=[line(0, 0, 1, 1)],
        steps=[notify(), expl([0])]),
    "stored_type_wrong": scene(
        flags=STORE | WRONG_TYPE, stored=settings(3, 0, 0), entities=[line(0, 0, 1, 1)],
        steps=[notify(), expl([0])]),
    "odd_records": scene(
        flags=STORE, stored=settings(5, 0, 1),
        entities=[record([0] * 4 + [3] + [0] * 40), record([50, 0, 0, 0, 3] + [0] * 33 + [2, 0, 0, 0]),
                  record([]), record([0, 0, 0, 0, 9] + [1] * 50), path([], False), path([(1, 1)], True)],
        steps=[notify(), expl([0, 1, 2, 3, 4, 5])]),
    "huge_and_degenerate": scene(
        flags=STORE | LOG,
        entities=[line(1e30, 1e30, -1e30, -1e30), line(2, 2, 2, 2), circle(3e38, 0, 3e38), arc(0, 0, 0, 0, 0),
                  line(float("nan"), 0, 1, 1), circle(0, 0, float("inf"))],
        stored=settings(12, 0, 1), steps=[notify(), expl([0, 1, 2, 3, 4, 5])]),
    "paths_again": scene(
        entities=every_kind(), steps=[expl(ALL), expl(ALL), expl(ALL)]),
    # closed curves of 2 and 3 segments, open ones of 1 and 2
    "fewest_nodes": scene(
        flags=STORE | LOG, stored=settings(10, 1, 0),
        entities=[circle(0, 0, 0.075), circle(0, 0, 0.1), line(0, 0, 0.2, 0), line(0, 0, 0.4, 0)],
        steps=[notify(), expl([0, 1, 2, 3])]),
    # the longest reduced paths: a straight line of 7493 segments, every
    # chord holding, and a circle of as many, every chord failing at once
    "long_reduced_paths": scene(
        flags=STORE, stored=settings(7493, 0, 1), entities=[line(0, 0, 1498.6, 0), circle(0, 0, 100)],
        steps=[notify(), expl([0, 1], long_run=True)]),
    "long_reduced_arc": scene(
        flags=STORE, stored=settings(10, 1, 1, 0.05, 0.01), entities=[arc(0, 0, 50, 0, 60)],
        steps=[notify(), expl([0], long_run=True)]),
    # nodes at exactly the tolerance from their chord, on both sides, go
    "tolerance_exactly": scene(
        flags=STORE | LOG, stored=settings(4, 0, 1, 0.2, 0.05),
        entities=[path([(0, 0), (1, 0.05), (2, 0), (3, -0.05), (4, 0)], False)],
        steps=[notify(), expl([0])]),
    # several faults of a kind, at late calls
    "several_faults": scene(
        faults=[fault(CALPT, 3), fault(CALPT, 30), fault(RESIZE, 5), fault(RESIZE, 6), fault(DIST_AT, 70000, NAN)],
        flags=STORE, stored=settings(300, 0, 1), entities=[line(0, 0, 3, 0), circle(0, 0, 1), arc(0, 0, 2, 0, 90),
                                                           line(0, 1, 3, 1)],
        steps=[notify(), expl([0, 1, 2, 3]), expl([0, 1, 2, 3])]),
}


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name in os.listdir(CORPUS):
        if name.startswith("seed_"):
            os.remove(os.path.join(CORPUS, name))
    for name, data in SEEDS.items():
        with open(os.path.join(CORPUS, "seed_" + name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(SEEDS), CORPUS))


if __name__ == "__main__":
    main()
