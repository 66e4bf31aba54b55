"""The stand-in host's drawing file (docs/drawing-format.md), read and
written from Python.

One entity a line, "<kind> <id> <layer> <fields...>". Every real is a
32-bit float: values are rounded to float32 here, before they are written
with nine significant digits, so that the host reads back exactly the float
this module meant, and a real read back is the float the host wrote.
"""
import functools
import io
import math
import struct
from array import array
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

import numpy as np

Point = Tuple[float, float]

# the kinds whose geometry EXPL can sample; the others it leaves as they are
EVALUABLE = ("line", "arc", "circle", "ellipse", "bezier", "path")
KINDS = EVALUABLE + ("point", "text")


def f32(value: float) -> float:
    """The float32 nearest to value, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def real_field(value: float) -> str:
    """A real as the file holds it: the float32 nearest to value, nine
    significant digits, which read back as exactly that float32."""
    v = f32(value)
    if not math.isfinite(v):
        raise ValueError(f"{value!r} does not fit a 32-bit real")
    return "%.9g" % v


@functools.lru_cache(maxsize=256)
def _format_of(count: int) -> str:
    return " ".join(("%.9g",) * count)


def real_fields(values) -> str:
    """reals as real_field writes each, blank-separated: rounded to float32
    all at once, and formatted by one format of as many fields"""
    values = list(values)
    v = array("f", values).tolist()
    text = _format_of(len(v)) % tuple(v)
    if "n" in text:  # inf or nan: no real of the file
        bad = next(x for x, r in zip(values, v) if not math.isfinite(r))
        raise ValueError(f"{bad!r} does not fit a 32-bit real")
    return text


# a drawing has few layers and many pieces on each
@functools.lru_cache(maxsize=4096)
def encode_layer(name: str) -> str:
    """The layer name as one word: blanks, control characters, '%' and every
    byte outside printable ASCII as %XX of its UTF-8 bytes (a byte the
    drawing's code page does not define, read as a lone surrogate, as that
    byte)."""
    out = []
    for b in name.encode("utf-8", errors="surrogateescape"):
        if b <= 0x20 or b >= 0x7F or b == 0x25:
            out.append("%%%02X" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def decode_layer(word: str) -> str:
    raw = bytearray()
    i = 0
    while i < len(word):
        if word[i] == "%":
            raw.append(int(word[i + 1:i + 3], 16))
            i += 3
        else:
            raw.extend(word[i].encode("utf-8", errors="surrogateescape"))
            i += 1
    return raw.decode("utf-8", errors="surrogateescape")


@dataclass(slots=True)
class Entity:
    """One line of a drawing file. `values` are the fixed reals of the kind
    (line: x1 y1 x2 y2; arc: cx cy r start sweep; circle: cx cy r; ellipse:
    cx cy mx my ratio start end; point: x y; text: x y); bezier and path
    keep their points in `points` (an n x 2 array, or pairs as
    read_drawing gives them unless asked for arrays), a path its SegTotal
    in `seg_total`. Slots, not a dict: a large drawing has millions."""
    kind: str
    id: int
    layer: str = "0"
    values: List[float] = field(default_factory=list)
    points: Sequence[Point] = ()  # shared by the kinds without points: a list each would cost 56 bytes
    closed: bool = False
    seg_total: float = 0.0
    text: str = ""

    def __post_init__(self):
        # packed, not a list of float objects: the pieces of a drawing of a
        # million entities are held while it is read
        self.values = array("d", self.values)
        if len(self.points):
            self.points = np.asarray(self.points, dtype=np.float64).reshape(-1, 2)

    def line(self) -> str:
        head = f"{self.kind} {self.id} {encode_layer(self.layer)}"
        if self.kind in ("bezier", "path"):
            words = [head, "closed" if self.closed else "open"]
            if self.kind == "path":
                words.append(real_field(self.seg_total))
            words.append(str(len(self.points)))
            words.append(real_fields(np.ravel(self.points).tolist()))
            return " ".join(w for w in words if w)
        line = head + " " + real_fields(self.values) if self.values else head
        if self.kind == "text":
            # the rest of the line is the text: one line, as the file has no escapes
            line += " " + " ".join(self.text.splitlines())
        return line


# A text may hold bytes its drawing's code page does not define (read as
# lone surrogates): they go to the host and come back as the same bytes.
def write_drawing(entities, path: str) -> None:
    with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="\n") as out:
        for e in entities:
            out.write(e.line() + "\n")


_FIXED = {"line": 4, "arc": 5, "circle": 3, "ellipse": 7, "point": 2, "text": 2}


def parse_line(line: str, where: str, arrays: bool = False) -> Optional[Entity]:
    """The entity of one file line; None for blank and comment lines. With
    `arrays`, the points of a bezier or path as an n x 2 array of float64,
    in a tenth of the memory of pairs."""
    words = line.split()
    if not words or words[0].startswith("#"):
        return None
    try:
        kind, ident, layer = words[0], int(words[1]), decode_layer(words[2])
        e = Entity(kind, ident, layer)
        rest = words[3:]
        if kind in ("bezier", "path"):
            e.closed = rest[0] == "closed"
            if kind == "path":
                e.seg_total = float(rest[1])
                rest = rest[2:]
            else:
                rest = rest[1:]
            n = int(rest[0])
            if len(rest) != 1 + 2 * n:
                raise ValueError(f"{n} points expected")
            if arrays:
                e.points = np.array(rest[1:], dtype=np.float64).reshape(n, 2)
            else:
                reals = [float(w) for w in rest[1:]]
                e.points = list(zip(reals[0::2], reals[1::2]))
        elif kind in _FIXED:
            n = _FIXED[kind]
            e.values = [float(w) for w in rest[:n]]
            if len(e.values) != n or (kind != "text" and len(rest) != n):
                raise ValueError(f"{n} reals expected")
            if kind == "text":
                # the text follows the blank after y, as it is
                e.text = line.rstrip("\n").split(" ", 5)[5] if len(line.split(" ", 5)) > 5 else ""
        else:
            raise ValueError(f"unknown kind {kind!r}")
    except (IndexError, ValueError) as err:
        raise ValueError(f"{where}: {err}: {line.strip()[:80]}") from None
    return e


def read_drawing(path: str, arrays: bool = False) -> List[Entity]:
    entities = []
    with open(path, encoding="utf-8", errors="surrogateescape") as src:
        for number, line in enumerate(src, 1):
            e = parse_line(line, f"{path}:{number}", arrays)
            if e is not None:
                entities.append(e)
    return entities


# what a file holds whose every line is as the host writes it: printable
# ASCII and line ends, one blank between words
_PRINTABLE = bytes(range(0x20, 0x7F)) + b"\n"


@dataclass(slots=True)
class Paths:
    """The paths of a result file, for the join: `at[id]` is (first, count,
    closed), its nodes rows first:first + count of `nodes` (m x 2 float64);
    `others` the ids of the other lines (an id whose last line is no path
    has none), `last` the largest id of the file (0 for none)."""
    nodes: np.ndarray
    at: dict
    others: List[int]
    last: int


def read_paths(path: str) -> Paths:
    """A result file's paths, as read_drawing(path, arrays=True) reads them
    (the same floats, the same errors), but the reals of all its paths
    parsed at once. A file the host did not write as it does (other
    blanks, other characters) is read by read_drawing."""
    with open(path, "rb") as src:
        data = src.read()
    got = _read_paths_at_once(data, path)
    if got is not None:
        return got
    at, others, blocks, first, last = {}, [], [], 0, 0
    for e in read_drawing(path, arrays=True):
        last = max(last, e.id)
        if e.kind == "path":
            pts = np.asarray(e.points, dtype=np.float64).reshape(-1, 2)
            at[e.id] = (first, len(pts), e.closed)
            blocks.append(pts)
            first += len(pts)
        else:
            at.pop(e.id, None)
            others.append(e.id)
    nodes = np.concatenate(blocks) if blocks else np.zeros((0, 2))
    return Paths(nodes, at, others, last)


def _read_paths_at_once(data: bytes, path: str) -> Optional[Paths]:
    """read_paths on the file's bytes, or None where a line is not as the
    host writes it: read_drawing then reads the file, line by line"""
    if data.translate(None, _PRINTABLE) or b"  " in data or b" \n" in data or b"\n " in data \
            or data.startswith(b" ") or data.endswith(b" "):
        return None
    at, others, reals = {}, [], []
    first = last = 0
    for number, line in enumerate(data.split(b"\n"), 1):
        if line[:5] != b"path ":
            try:
                e = parse_line(line.decode("ascii"), f"{path}:{number}", arrays=True)
            except ValueError:  # read_drawing says which line is the first one wrong
                return None
            if e is not None:
                last = max(last, e.id)
                if e.kind == "path":
                    return None
                at.pop(e.id, None)
                others.append(e.id)
            continue
        words = line.split(b" ", 6)
        try:
            ident, n = int(words[1]), int(words[5])
            float(words[4])
            if b"%" in words[2]:
                decode_layer(words[2].decode("ascii"))
        except (IndexError, ValueError):
            return None
        if n < 0 or line.count(b" ") != 5 + 2 * n:
            return None
        at[ident] = (first, n, words[3] == b"closed")
        last = max(last, ident)
        first += n
        if n:
            reals.append(words[6])
    values = np.zeros(0)
    if reals:
        # numpy's reader of text tables converts each word as float() does,
        # or fails (float()'s own forms like 1_5 aside, which go line by line)
        try:
            values = np.loadtxt(io.StringIO(b" ".join(reals).decode("ascii")), dtype=np.float64,
                                delimiter=" ", comments=None, ndmin=1)
        except ValueError:
            return None
    if len(values) != 2 * first:
        return None
    return Paths(values.reshape(first, 2), at, others, last)
