"""Writing the exploded drawing as ASCII DXF so that no value can end its
tag, and the check of what the written file holds.

An ASCII DXF file is a list of lines, a group code and its value taken by
turns: a string value that holds a line break would end its tag there, and
what follows would be read as tags of their own, entities even. Strings
come from anywhere in the source (XDATA, texts, names; a binary DXF holds
any byte), so every string is written with its control characters in
DXF's caret form (a line feed as ^J, a carriage return as ^M, ...), which
drafting programs read back as the characters they stand for.

The vertices of an LWPOLYLINE, most of a drawing of paths, are written
as one text made straight from its point array, the same bytes as
ezdxf's tag by tag.

After writing, the file is read back tag by tag, whole, as bytes: every
group code must be a number, and its ENTITIES section must hold exactly
the entities the drawing was to hold, no fewer and no more. The same read
hands the file on to ezdxf's read-back (write.check_written), less the
vertices of its paths, which it has checked.
"""
import contextlib
import io
import re
from collections import OrderedDict
from typing import Dict, Iterator, Optional, Tuple

import ezdxf.document
import numpy as np
from ezdxf.entities.dxfns import DXFNamespace
from ezdxf.entities.lwpolyline import LWPolylinePoints
from ezdxf.lldxf.attributes import XType
from ezdxf.lldxf.tagwriter import TagWriter
from ezdxf.lldxf.types import DXFTag

# the control characters a string value may not hold as they are; a tab
# ends no line and stays
_CONTROL = re.compile("[\x00-\x08\x0a-\x1f]")
# an entity type of letters, digits and underscores: one whose name is
# damaged is checked by its handle alone
_PLAIN_TYPE = re.compile("[A-Z0-9_]+")


class WrittenError(Exception):
    pass


def caret(text: str) -> str:
    """the string with each control character in DXF's caret form"""
    return _CONTROL.sub(lambda m: "^" + chr(ord(m.group()) + 64), text)


# the group codes of handles and pointers to them: hexadecimal numbers,
# around which a blank or a line end (which ezdxf takes in) means nothing
_HANDLE_CODES = frozenset({5, 105, 480, 481, 1005, *range(320, 370), *range(390, 400)})
_HEX = re.compile(rb"[0-9A-Fa-f]+")


def written_value(code: int, value: str) -> str:
    """a string value as the file holds it"""
    return caret(value.strip() if code in _HANDLE_CODES else value)


class _CaretTagWriter(TagWriter):
    """ezdxf's ASCII tag writer; every string value goes out in caret form"""

    def write_tag(self, tag: DXFTag) -> None:
        if type(tag) is DXFTag and isinstance(tag.value, str) and (_CONTROL.search(tag.value) or
                                                                  tag.code in _HANDLE_CODES):
            self.write_tag2(tag.code, tag.value)
        else:
            super().write_tag(tag)

    def write_tag2(self, code: int, value) -> None:
        if isinstance(value, str):
            value = written_value(code, value)
        super().write_tag2(code, value)

    def write_text(self, text: str) -> None:
        """tags as text this writer wrote before"""
        self._stream.write(text)

    def write_str(self, s: str) -> None:
        # the writer's own section marks and the header's custom properties
        # (put in caret form before writing): code and value by turns
        lines = s.split("\n")
        if lines[-1] or len(lines) % 2 != 1 or not all(c.strip().isdigit() for c in lines[:-1:2]):
            raise ValueError(f"a value holds a line break: {s[:80]!r}")
        super().write_str(s)


def _classes_in_fixed_order(doc) -> None:
    """Adds the classes the written file needs before ezdxf's writer does.
    The writer adds a class for each entity type in use from a set, whose
    order changes from run to run with Python's string hashing, so the
    same drawing came out with its CLASSES in another order each time.
    Here the drawing's own classes keep their places and the added ones
    follow by name: the same drawing gives the same file."""
    if doc.dxfversion <= "AC1009":
        return  # R12 has no CLASSES section
    classes = doc.classes.classes
    own = list(classes)
    doc.classes.add_required_classes(doc.dxfversion)
    kept = set(own)
    added = sorted(k for k in classes if k not in kept)
    doc.classes.classes = OrderedDict((k, classes[k]) for k in own + added)


_vertex_tags = LWPolylinePoints.dxftags


class _VertexTags:
    """An LWPOLYLINE's vertices towards ezdxf's writer, as one tag: its
    text is that of the tags ezdxf writes of them (each vertex's x and y,
    its widths where either is set, its bulge where it is set), made
    straight from the point array instead of from a tag object for each
    value, which took most of the time of writing a drawing of paths. A
    writer that wants the tags themselves gets ezdxf's."""
    __slots__ = ("points",)

    def __init__(self, points):
        self.points = points

    def dxftags(self):
        return _vertex_tags(self.points)

    def dxfstr(self) -> str:
        v = self.points.values
        xs, ys, starts, ends, bulges = v[0::5], v[1::5], v[2::5], v[3::5], v[4::5]
        if not (any(starts) or any(ends) or any(bulges)):
            return "".join([f" 10\n{x}\n 20\n{y}\n" for x, y in zip(xs, ys)])
        out = []
        for x, y, start, end, bulge in zip(xs, ys, starts, ends, bulges):
            out.append(f" 10\n{x}\n 20\n{y}\n")
            if start or end:
                out.append(f" 40\n{start}\n 41\n{end}\n")
            if bulge:
                out.append(f" 42\n{bulge}\n")
        return "".join(out)


def _lwpolyline_tags(points):
    return (_VertexTags(points),)


# the attribute values whose equality is that of their text; others (reals,
# points: 0.0 and -0.0 are equal, and written apart) are told apart by it
_KEYED_AS_THEY_ARE = (str, int, bool, type(None))

# the most sets of attribute values whose text is kept: a drawing each of
# whose entities has a colour or layer of its own gains nothing from it
_MOST_KEPT = 10000


def _kept_attribs_export(original):
    """ezdxf's export of a list of an entity's DXF attributes, kept as the
    text it writes for each set of their values: a drawing of paths writes
    the same few layers, colours and line types for each of its entities,
    and ezdxf weighs each attribute anew each time (its value, its default,
    the version), most of the time of a save beside the vertices. The text
    is ezdxf's own, written once by its export; the values are told apart
    by type and, but for strings and whole numbers, by their text. An
    attribute worked out by a callback (a path's count of vertices) is
    exported by ezdxf each time, as is anything for another writer than
    ours."""
    plain = {}  # (attribute table, names): whether none is a callback
    texts = {}

    def export(ns, tagwriter, attribs):
        if isinstance(attribs, str) or type(tagwriter) is not _CaretTagWriter:
            return original(ns, tagwriter, attribs)
        names = tuple(attribs)
        table = ns.dxfattribs
        known = plain.get((id(table), names))
        if known is None:
            known = plain[(id(table), names)] = (table, all(
                table.get(name) is not None and table.get(name).xtype != XType.callback for name in names))
        if not known[1]:
            return original(ns, tagwriter, attribs)
        values = tuple(map(ns.__dict__.get, names))
        key = (id(table), names, tagwriter.dxfversion, tagwriter.force_optional,
               tuple(v if type(v) in _KEYED_AS_THEY_ARE else repr(v) for v in values), tuple(map(type, values)))
        try:
            text = texts.get(key)
        except TypeError:  # a value that cannot be a key
            return original(ns, tagwriter, attribs)
        if text is None:
            out = io.StringIO()
            writer = _CaretTagWriter(out, tagwriter.dxfversion, tagwriter.write_handles)
            writer.force_optional = tagwriter.force_optional
            original(ns, writer, names)
            text = out.getvalue()
            if len(texts) < _MOST_KEPT:
                texts[key] = text
        tagwriter.write_text(text)

    return export


@contextlib.contextmanager
def _replaced(owner, name: str, value):
    """owner.name is value while the block runs, and as it was after it
    (unittest.mock would do, at 4 MiB of imports: asyncio, ssl, sockets)"""
    kept = getattr(owner, name)
    setattr(owner, name, value)
    try:
        yield
    finally:
        setattr(owner, name, kept)


def write(doc, stream) -> None:
    """writes the drawing to a text stream as ASCII DXF, every string in
    caret form; the drawing itself keeps its strings as they are"""
    _classes_in_fixed_order(doc)
    # ezdxf's writer refuses an attribute that holds a line break: those
    # are in caret form while the file is written, and back after it
    changed = []
    for e in list(doc.entitydb.values()):
        for key, v in e.dxf.all_existing_dxf_attribs().items():
            if isinstance(v, str) and _CONTROL.search(v):
                changed.append((e, key, v))
                e.dxf.unprotected_set(key, caret(v))
    custom = doc.header.custom_vars.properties
    kept = list(custom)
    custom[:] = [(caret(str(k)), caret(str(v))) for k, v in custom]
    try:
        with _replaced(ezdxf.document, "TagWriter", _CaretTagWriter), \
                _replaced(LWPolylinePoints, "dxftags", _lwpolyline_tags), \
                _replaced(DXFNamespace, "export_dxf_attribs", _kept_attribs_export(DXFNamespace.export_dxf_attribs)):
            doc.write(stream)
    except OSError:
        raise
    except Exception as err:  # what ezdxf's writer refuses (a dimension style's arrow block that is missing)
        raise WrittenError(f"ezdxf cannot write it: {' '.join(str(err).split()) or type(err).__name__}")
    finally:
        custom[:] = kept
        for e, key, v in changed:
            e.dxf.unprotected_set(key, v)


# -- what the written file holds ------------------------------------------


_NOT_TOP = (b"VERTEX", b"SEQEND", b"ATTRIB")

# what the file is read in: blocks of about this many bytes, each of whole
# tags and, but for an entity larger than a block, of whole entities
_BLOCK = 1 << 18

# an entity larger than this many lines is scanned in blocks that do not
# end where an entity starts
_MOST_LINES = 1 << 18

# the group codes of an LWPOLYLINE's vertices: point, widths, bulge, id
_LW_VERTEX_CODES = (10, 20, 40, 41, 42, 91)

# the codes the scan looks at the values of, as the file holds them once
# stripped: an entity's start, a section's name, a handle
_MARK_CODES = (0, 2, 5, 105)
_MARK_TEXTS = tuple(str(c).encode() for c in _MARK_CODES)

# a group code line of up to this many bytes is told apart from the others
# by its bytes and length packed into one number; a longer one is read alone
_CODE_BYTES = 7


def _code_line(text: bytes) -> Tuple[int, bool, bool]:
    """(number, mark, bad) of one group code line: its number (-1 for one
    with a minus sign), whether it is one of _MARK_CODES as the file writes
    them (no sign, no leading zero), whether it holds no number"""
    s = text.strip()
    if not s.lstrip(b"-").isdigit():
        return -1, False, True
    return (-1 if s.startswith(b"-") else int(s)), s in _MARK_TEXTS, False


def _group_codes(buf: np.ndarray, starts: np.ndarray, ends: np.ndarray):
    """The group code lines buf[starts:ends] read at once (buf holds
    _CODE_BYTES more bytes after its last line): the number, the mark and
    the badness of each as _code_line reads it. A block's thousands of
    code lines hold a few dozen different texts: each is read once."""
    length = ends - starts
    rows = np.lib.stride_tricks.as_strided(buf, shape=(len(buf) - _CODE_BYTES, _CODE_BYTES), strides=(1, 1))[starts]
    rows *= np.arange(_CODE_BYTES) < length[:, None]
    keys = np.zeros((len(starts), 8), dtype=np.uint8)
    keys[:, :_CODE_BYTES] = rows
    keys[:, _CODE_BYTES] = np.minimum(length, 255)
    texts, which = np.unique(keys.view(np.uint64).ravel(), return_inverse=True)
    read = [_code_line(int(t).to_bytes(8, "little")[:min(int(t) >> 56, _CODE_BYTES)]) for t in texts.tolist()]
    number = np.array([r[0] for r in read], dtype=np.int64)[which]
    mark = np.array([r[1] for r in read], dtype=bool)[which]
    bad = np.array([r[2] for r in read], dtype=bool)[which]
    for k in np.flatnonzero(length > _CODE_BYTES).tolist():  # a long one, alone
        number[k], mark[k], bad[k] = _code_line(buf[starts[k]:ends[k]].tobytes())
    return number, mark, bad


class _Raw(io.RawIOBase):
    """a byte stream read from the blocks an iterator gives"""

    def __init__(self, blocks):
        self._blocks = blocks
        self._left = memoryview(b"")

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        while not self._left:
            block = next(self._blocks, None)
            if block is None:
                return 0
            self._left = memoryview(block)
        n = min(len(buffer), len(self._left))
        buffer[:n] = self._left[:n]
        self._left = self._left[n:]
        return n


class TagScan:
    """One pass over the tags of a written ASCII DXF file, as bytes: every
    line where a group code belongs must hold a number, every handle a
    hexadecimal one, and the entities of its ENTITIES section are found by
    type and handle, to be compared with those it was to hold. The group
    codes are read a block at a time as arrays, not a line at a time.

    The file's bytes pass on to another reader, ezdxf's (`stream`), as
    they are scanned, less the vertices of each LWPOLYLINE, nine in ten of
    a drawing of paths' tags, which this scan has checked and that reader
    would only pass by: the file is read once for both."""

    def __init__(self, path: str, found):
        self.path = path
        self.found = found  # found(type, handle or None) of each entity of the section
        self.error: Optional[WrittenError] = None
        self._scanning = None  # the scan the stream reads from
        self.cr = False  # whether a line of it read so far ends in a carriage return

    def _blocks(self):
        """Blocks of whole tags, code and value lines by turns, each ending
        where an entity starts (but for an entity larger than a block) or
        where the file ends: (number of its first line, its bytes, where
        each of its lines starts and where its line end is, and its group
        codes as _group_codes reads them)."""
        with open(self.path, "rb") as f:
            carry = b""  # what is read and not given yet, from an entity's start on
            first = 1
            while True:
                data = f.read(_BLOCK)
                block = carry + data
                if not data:
                    if not block:
                        return
                    if not block.endswith(b"\n"):
                        block += b"\n"  # the last line, not ended
                if not self.cr and b"\r" in data:
                    self.cr = True
                if not data and block.count(b"\n") % 2:
                    block += b"\n"  # a group code without its value line
                buf = np.frombuffer(block + bytes(_CODE_BYTES), dtype=np.uint8)
                ends = np.flatnonzero(buf == 10)
                pairs = len(ends) // 2
                if not pairs:
                    carry = block
                    continue
                starts = np.empty(2 * pairs, dtype=np.int64)
                starts[0] = 0
                starts[1:] = ends[:2 * pairs - 1] + 1
                ends = ends[:2 * pairs]
                number, mark, bad = _group_codes(buf, starts[0::2], ends[0::2])
                cut = pairs
                if data:
                    zero = np.flatnonzero(mark[1:] & (number[1:] == 0))
                    if len(zero):
                        cut = int(zero[-1]) + 1
                    elif len(ends) < _MOST_LINES:
                        carry = block  # no entity starts in it yet: read on
                        continue
                end = int(ends[2 * cut - 1]) + 1
                carry = block[end:]
                yield (first, block[:end], starts[:2 * cut], ends[:2 * cut], number[:cut], mark[:cut], bad[:cut])
                first += 2 * cut

    def _fail(self, message: str):
        self.error = WrittenError(message)
        raise self.error

    def scan(self) -> Iterator[bytes]:
        """the file's bytes, block by block, less the vertices of its
        LWPOLYLINEs, as the scan passes them"""
        inside = expect_name = False
        current = None  # [type, handle] of the section's own entity being scanned
        for first, block, starts, ends, number, mark, bad in self._blocks():
            bad_at = np.flatnonzero(bad)
            bad_at = int(bad_at[0]) if len(bad_at) else None
            cr = self.cr
            paths = []  # (first, end) tags of the LWPOLYLINEs of the block
            path_start = None
            marks = np.flatnonzero(mark)
            for k, code in zip(marks.tolist(), number[marks].tolist()):
                if bad_at is not None and k > bad_at:
                    break
                value = block[starts[2 * k + 1]:ends[2 * k + 1]]
                if cr:
                    value = value.rstrip(b"\r")
                if code == 0:
                    if current is not None:
                        if path_start is not None:
                            paths.append((path_start, k))
                        self.found(current[0], current[1])
                    path_start = None
                    if value == b"SECTION":
                        expect_name = True
                    elif value == b"ENDSEC":
                        inside = False
                    current = None
                    if inside and value not in _NOT_TOP:
                        current = [value.decode("ascii", "replace"), None]
                        if value == b"LWPOLYLINE":
                            path_start = k
                elif code == 2:
                    if expect_name:
                        inside = value.strip() == b"ENTITIES"
                        expect_name = False
                else:
                    handle = value.strip()
                    if handle and not _HEX.fullmatch(handle):
                        self._fail(f"line {first + 2 * k + 1} holds a handle that is none: {value[:40]!r}")
                    if current is not None and current[1] is None:
                        current[1] = handle.decode("ascii", "replace").upper()
            if bad_at is not None:
                code = block[starts[2 * bad_at]:ends[2 * bad_at]].strip()
                self._fail(f"line {first + 2 * bad_at} holds no group code: {code[:40]!r}")
            if path_start is not None:
                paths.append((path_start, len(number)))
            yield _less_vertices(block, starts, ends, number, paths)
        if current is not None:
            self.found(current[0], current[1])

    def stream(self, encoding: str) -> io.TextIOWrapper:
        """the scanned file as text, for ezdxf's tag loader: decoded as
        ezdxf decodes a file it reads"""
        self._scanning = self.scan()
        return io.TextIOWrapper(io.BufferedReader(_Raw(self._scanning), _BLOCK), encoding=encoding,
                                errors="surrogateescape")

    def run(self) -> None:
        """the scan of the rest of the file, its bytes passed to no one:
        the whole file, or what the reader of the stream left (ezdxf's
        stops at the EOF tag)"""
        for _ in self._scanning or self.scan():
            pass


def _less_vertices(block: bytes, starts, ends, number, paths) -> bytes:
    """the block's bytes less the vertex tags of the LWPOLYLINEs whose tags
    are `paths` ((first, end) each), which ezdxf's read-back passes by"""
    if not paths:
        return block
    inside = np.zeros(len(number) + 1, dtype=np.int64)
    for a, b in paths:
        inside[a] += 1
        inside[b] -= 1
    drop = (np.cumsum(inside[:-1]) > 0) & np.isin(number, _LW_VERTEX_CODES)
    if not drop.any():
        return block
    # the runs of tags kept: from a tag after one dropped (or the first) to one before one dropped (or the last)
    edges = np.diff(np.concatenate(([False], ~drop, [False])).astype(np.int8))
    run_first = np.flatnonzero(edges == 1)
    run_end = np.flatnonzero(edges == -1)
    byte_first = starts[2 * run_first].tolist()
    byte_end = (ends[2 * run_end - 1] + 1).tolist()
    return b"".join([block[a:b] for a, b in zip(byte_first, byte_end)])


def written_with(doc, expected: Dict[str, str]) -> Dict[str, str]:
    """the entities (handle: type) the ENTITIES section is to hold: those
    expected, and the columns of an MTEXT, which ezdxf keeps out of the
    layout and writes after it as MTEXTs of their own in versions before
    R2018"""
    out = dict(expected)
    for layout in (doc.modelspace(), doc.layouts.active_layout()):
        for e in layout.query("MTEXT"):
            columns = getattr(e, "_columns", None)
            for column in getattr(columns, "linked_columns", None) or ():
                if column.is_alive and column.dxf.handle:
                    out[column.dxf.handle.upper()] = "MTEXT"
    return out


class _Found:
    """an expected type, in the table of those expected, once an entity of
    it is found: one for each type, not one for each entity"""
    __slots__ = ("type",)

    def __init__(self, dxftype: str):
        self.type = dxftype


class EntityCheck:
    """The entities of the ENTITIES section, compared as a scan passes
    them (found) with those it is to hold (handle: type), each marked found
    in the table of those expected: no list of all the file's entities
    beside the drawing. `verdict` raises WrittenError unless it holds
    exactly those."""

    def __init__(self, expected: Dict[str, str]):
        self.want = {}
        for h, t in expected.items():
            k = written_value(5, h).upper()
            self.want[h if k == h else k] = t
        self.marks = {}  # by type, the mark of its entities found
        self.extra = []
        self.twice = False

    def found(self, t: str, h: Optional[str]) -> None:
        v = self.want.get(h) if h is not None else None
        if v is None:
            self.extra.append(f"{t} #{h}" if h else f"{t} without a handle")
            return
        if type(v) is _Found:
            self.twice = True
            v = v.type
        else:
            self.want[h] = self.marks.get(v) or self.marks.setdefault(v, _Found(v))
        if v != t and _PLAIN_TYPE.fullmatch(v):
            self.extra.append(f"{t} #{h}")

    def verdict(self) -> None:
        missing = [f"{t} #{h}" for h, t in self.want.items() if type(t) is not _Found]
        extra = self.extra or (["an entity twice"] if self.twice else [])

        def some(names):
            return ", ".join(names[:5]) + (", ..." if len(names) > 5 else "")

        if missing:
            raise WrittenError(f"it would lack {len(missing)} of its entities ({some(missing)})")
        if extra:
            raise WrittenError(f"it would hold {len(extra)} entities it was not to hold ({some(extra)})")


def check_written(path: str, expected: Dict[str, str]) -> None:
    """WrittenError unless the file's tags are sound and its ENTITIES
    section holds exactly the expected entities (handle: type)"""
    check = EntityCheck(expected)
    TagScan(path, check.found).run()
    check.verdict()
