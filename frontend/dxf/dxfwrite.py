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

After writing, the file is read back tag by tag, whole: every group code
must be a number, and its ENTITIES section must hold exactly the entities
the drawing was to hold, no fewer and no more.
"""
import contextlib
import re
from collections import OrderedDict
from typing import Dict, Iterator, Optional, Tuple

import ezdxf.document
from ezdxf.entities.lwpolyline import LWPolylinePoints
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
                _replaced(LWPolylinePoints, "dxftags", _lwpolyline_tags):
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


def written_entities(path: str) -> Iterator[Tuple[str, Optional[str]]]:
    """(type, handle or None) of each entity of the ENTITIES section of an
    ASCII DXF file as the scan of all its tags passes it; WrittenError for
    a line where a group code belongs that holds none"""
    with open(path, "rb") as f:
        lines = iter(f)
        inside = expect_name = False
        current = None  # [type, handle] of the section's own entity being scanned
        for number, code in enumerate(lines, 1):
            value = next(lines, b"").rstrip(b"\r\n")
            code = code.strip()
            if not code.lstrip(b"-").isdigit():
                raise WrittenError(f"line {2 * number - 1} holds no group code: {code[:40]!r}")
            if code == b"0":
                if current is not None:
                    yield current[0], current[1]
                if value == b"SECTION":
                    expect_name = True
                elif value == b"ENDSEC":
                    inside = False
                current = None
                if inside and value not in _NOT_TOP:
                    current = [value.decode("ascii", "replace"), None]
            elif code == b"2" and expect_name:
                inside = value.strip() == b"ENTITIES"
                expect_name = False
            elif code in (b"5", b"105"):
                if value.strip() and not _HEX.fullmatch(value.strip()):
                    raise WrittenError(f"line {2 * number} holds a handle that is none: {value[:40]!r}")
                if current is not None and current[1] is None:
                    current[1] = value.strip().decode("ascii", "replace").upper()
        if current is not None:
            yield current[0], current[1]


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


def check_written(path: str, expected: Dict[str, str]) -> None:
    """WrittenError unless the file's ENTITIES section holds exactly the
    expected entities (handle: type). The entities are compared as the scan
    passes them, each marked found in the table of those expected: no list
    of all the file's entities beside the drawing."""
    want = {}
    for h, t in expected.items():
        k = written_value(5, h).upper()
        want[h if k == h else k] = t
    marks = {}  # by type, the mark of its entities found
    extra = []
    twice = False
    for t, h in written_entities(path):
        v = want.get(h) if h is not None else None
        if v is None:
            extra.append(f"{t} #{h}" if h else f"{t} without a handle")
            continue
        if type(v) is _Found:
            twice = True
            v = v.type
        else:
            want[h] = marks.get(v) or marks.setdefault(v, _Found(v))
        if v != t and _PLAIN_TYPE.fullmatch(v):
            extra.append(f"{t} #{h}")
    missing = [f"{t} #{h}" for h, t in want.items() if type(t) is not _Found]
    if twice and not extra:
        extra = ["an entity twice"]

    def some(names):
        return ", ".join(names[:5]) + (", ..." if len(names) > 5 else "")

    if missing:
        raise WrittenError(f"it would lack {len(missing)} of its entities ({some(missing)})")
    if extra:
        raise WrittenError(f"it would hold {len(extra)} entities it was not to hold ({some(extra)})")
