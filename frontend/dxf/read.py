"""Reading a user's DXF drawing: the normal read, ezdxf's recover mode
when that fails, the audit with every entity it removes or changes named,
and the checks that keep a drawing from being written back with less than
it had.

A drawing that cannot be read gives ReadError with one line that names
the file and what is wrong; nothing is then written.
"""
import io
import math
import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import ezdxf
from ezdxf import recover
from ezdxf.document import Drawing
from ezdxf.entities import DXFGraphic
from ezdxf.lldxf import const
from ezdxf.lldxf.tagger import ascii_tags_loader
from ezdxf.lldxf.types import DXFTag
from ezdxf.lldxf.validator import is_binary_dxf_file

from . import limits

# the sections a DXF file may hold; ezdxf keeps any other one as it came,
# so a section whose name is damaged would be lost without a word
KNOWN_SECTIONS = {"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS", "THUMBNAILIMAGE",
                  "ACDSDATA"}

# An angle, a parameter or a bulge this large holds no fraction of a turn
# any more (a double has 52 bits of fraction): no drawing can mean it, and
# no curve can be evaluated from it.
MAX_TURN_VALUE = 2.0 ** 52

# the attributes that are angles or parameters, by type
_TURN_ATTRIBS = {
    "ARC": ("start_angle", "end_angle"),
    "ELLIPSE": ("start_param", "end_param"),
    "VERTEX": ("bulge",),
}

_HANDLE_IN_MESSAGE = re.compile(r"([A-Z_0-9]+)\(#([0-9A-Fa-f]+)\)")


class ReadError(Exception):
    pass


@dataclass
class Reading:
    """A drawing as read, and what had to be done to read it."""
    doc: object
    recovered: str = ""  # why the normal read failed, when recover mode read it
    removed: List[Tuple[str, str, str]] = field(default_factory=list)  # (type, handle, why) the audit removed
    fixed: List[str] = field(default_factory=list)  # what the audit changed, as it says it
    version_read: str = ""  # the DXF version of the file, as ezdxf reads it
    # no version named, but entities in the form R2000 and later write
    # them: read as R2000
    headerless: bool = False
    named_version: bool = True  # the file names its version ($ACADVER)
    # such a drawing in UTF-8 with characters beyond the code page that
    # versions before R2007 are written in
    beyond_code_page: bool = False


def message(err) -> str:
    """one line, whatever the library put in (ezdxf quotes a bad group
    code with its line end)"""
    text = " ".join(str(err).replace('\n"', '"').split())
    prefix = type(err).__name__ + ":"
    while text.startswith(prefix):
        text = text[len(prefix):].strip()
    return text.rstrip(".") or type(err).__name__


# the sections that may end a drawing: its entities and what follows them
_LAST_SECTIONS = (b"ENTITIES", b"OBJECTS", b"THUMBNAILIMAGE", b"ACDSDATA")


def _last_section(path: str) -> bytes:
    """the name of the last section an ASCII DXF file opens"""
    name = b""
    with open(path, "rb") as f:
        code, opened = None, False
        for n, line in enumerate(f):
            value = line.strip()
            if n % 2 == 0:
                code = value
            elif code == b"0":
                opened = value == b"SECTION"
            elif code == b"2" and opened:
                name, opened = value, False
    return name


def _ends_whole(path: str) -> bool:
    """whether the file ends with the EOF marker, ASCII or binary, or, as
    small exporters often write an ASCII file, without it right after the
    section that ends its entities or one that follows them: a file cut
    short ends elsewhere, and recover mode would read what is left of it
    as if it were all"""
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
        f.seek(max(0, size - 64))
        tail = f.read().rstrip(b" \t\r\n\x00\x1a")
    if tail.endswith(b"EOF"):
        return True
    return not is_binary_dxf_file(path) and tail.endswith(b"\nENDSEC") and _last_section(path) in _LAST_SECTIONS


# The version such a drawing is read as: the lowest whose entities have
# subclasses (R12's have none).
HEADERLESS_READ_AS = const.DXF2000


def _names_no_version(path: str) -> Tuple[bool, bool, bool]:
    """(whether the file names no DXF version but holds subclass markers,
    as exporters of R2000 and later write a drawing without a header;
    whether it has a HEADER section at all; whether it names its version),
    from the tags up to the first marker. ezdxf reads a drawing that names no version as R12, and R12's
    entities have no subclasses: read so, an LWPOLYLINE would lose its
    layer and colour, an MTEXT its place, a HATCH its boundary."""
    if is_binary_dxf_file(path):
        return False, False, True
    with open(path, "rb") as f:
        code, header = None, False
        for n, line in enumerate(f):
            value = line.strip()
            if n % 2 == 0:
                code = value
            elif code == b"9" and value == b"$ACADVER":
                return False, header, True
            elif code == b"2" and value == b"HEADER":
                header = True
            elif code == b"100":
                return True, header, False
    return False, header, False


def _with_version(tags, header: bool):
    """the tags of the file with $ACADVER naming the version it is read as,
    in its HEADER section or in one put before the others"""
    tags = iter(tags)
    first = [t for _, t in zip(range(2), tags)]
    named = [DXFTag(9, "$ACADVER"), DXFTag(1, HEADERLESS_READ_AS)]
    if header and first == [(0, "SECTION"), (2, "HEADER")]:
        yield from first + named
    else:
        yield from [DXFTag(0, "SECTION"), DXFTag(2, "HEADER")] + named + [DXFTag(0, "ENDSEC")] + first
    yield from tags


def _text_of(path: str) -> Tuple[str, bool]:
    """the file as text: UTF-8, as exporters that write no header mostly
    write it, where it is valid UTF-8, else the code page DXF assumes; and
    whether it holds a character beyond that code page"""
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1252", errors="surrogateescape"), False
    try:
        text.encode("cp1252")
    except UnicodeEncodeError:
        return text, True
    return text, False


def _read(path: str, headerless: bool, header: bool) -> Tuple[object, bool]:
    if not headerless:
        return ezdxf.readfile(path), False
    text, beyond = _text_of(path)
    return Drawing.load(_with_version(ascii_tags_loader(io.StringIO(text)), header)), beyond


def _recover(path: str, headerless: bool, header: bool):
    if not headerless or header:
        return recover.readfile(path)
    with open(path, "rb") as f:
        data = f.read()
    named = f"  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n{HEADERLESS_READ_AS}\n  0\nENDSEC\n"
    return recover.read(io.BytesIO(named.encode("ascii") + data))


def _open(path: str) -> Tuple[object, Optional[object], str, Tuple[bool, bool, bool]]:
    """(document, the auditor recover mode ran or None, why the normal read
    failed, (whether it names no version and was read as R2000, whether it
    is in UTF-8 with characters beyond code page 1252, whether it names its
    version))"""
    try:
        headerless, header, named = _names_no_version(path)
        doc, beyond = _read(path, headerless, header)
        return doc, None, "", (headerless, beyond, named)
    except OSError as err:
        # ezdxf says "File '...' is not a DXF file." for anything without
        # the DXF markers, including empty and binary files
        text = str(err)
        if "not a DXF file" in text:
            raise ReadError(f"{path}: not a DXF file")
        raise ReadError(f"{path}: cannot be read: {err.strerror or text}")
    except Exception as err:  # the loader raises many kinds on damaged input
        first = message(err)
    if not _ends_whole(path):
        raise ReadError(f"{path}: damaged DXF: {first} (the file ends before its EOF marker: cut short?)")
    try:
        doc, auditor = _recover(path, headerless, header)
    except Exception as err:
        second = message(err)
        raise ReadError(f"{path}: damaged DXF: {first}" + (f"; recover mode: {second}" if second != first else ""))
    return doc, auditor, first, (headerless, False, named)


def _graphic_entities(doc):
    return [e for e in doc.entitydb.values() if isinstance(e, DXFGraphic) and e.is_alive]


def _bad_number(v) -> bool:
    return isinstance(v, float) and not math.isfinite(v)


def check_values(path: str, doc) -> None:
    """ReadError for a value that is no number (NaN, infinite) anywhere in
    an entity, or an angle, parameter or bulge too large to mean a turn"""
    for e in _graphic_entities(doc):
        t = e.dxftype()
        what = f"{t} #{e.dxf.handle}"
        for key, v in e.dxf.all_existing_dxf_attribs().items():
            values = v if isinstance(v, tuple) or hasattr(v, "xyz") else (v,)
            if any(_bad_number(float(x)) for x in values if isinstance(x, (int, float))):
                raise ReadError(f"{path}: damaged DXF: {what}: {key} is {v}, not a number")
        for key in _TURN_ATTRIBS.get(t, ()):
            v = e.dxf.get(key)
            if v is not None and abs(v) >= MAX_TURN_VALUE:
                raise ReadError(f"{path}: damaged DXF: {what}: {key} {v:g} is too large for an angle")
        arrays = []
        if t == "LWPOLYLINE":
            arrays = [("points", [c for p in e.lwpoints for c in p])]
            bulges = [p[4] for p in e.lwpoints]
            if any(abs(b) >= MAX_TURN_VALUE for b in bulges if math.isfinite(b)):
                raise ReadError(f"{path}: damaged DXF: {what}: a bulge is too large for an angle")
        elif t == "SPLINE":
            arrays = [("control points", [c for p in e.control_points for c in p]),
                      ("fit points", [c for p in e.fit_points for c in p]),
                      ("knots", list(e.knots)), ("weights", list(e.weights))]
        for key, values in arrays:
            if any(_bad_number(float(x)) for x in values):
                raise ReadError(f"{path}: damaged DXF: {what}: its {key} hold a value that is not a number")


def _check_sections(path: str, doc) -> None:
    for s in getattr(doc, "stored_sections", []):
        try:
            name = str(s.entities[0][1].value)  # (0, SECTION) (2, NAME)
        except (AttributeError, IndexError, TypeError):
            name = "?"
        if name not in KNOWN_SECTIONS:
            raise ReadError(f"{path}: damaged DXF: a section named {name!r}, which DXF does not have "
                            "(a damaged section name?)")


def _audit(doc, auditor) -> Tuple[List[Tuple[str, str, str]], List[str], List[str]]:
    """runs the audit (recover mode has run it already) and returns what it
    removed by type and handle, what it changed, and the errors it could
    not fix"""
    before = {e.dxf.handle: e.dxftype() for e in _graphic_entities(doc)}
    if auditor is None:
        auditor = doc.audit()
    else:
        # recover mode ran it on entities we never saw alive: those it
        # removed are named in its messages
        before = {}
    alive = {e.dxf.handle for e in _graphic_entities(doc)}
    fixes = [message(f.message) for f in auditor.fixes]
    why: Dict[str, str] = {}
    for text in fixes:
        for t, h in _HANDLE_IN_MESSAGE.findall(text):
            why.setdefault(h.upper(), text)
            if text.startswith(("Removed", "Deleted")) and h.upper() not in alive:
                before.setdefault(h.upper(), t)
    removed = [(t, h, why.get(h.upper(), "removed by the audit")) for h, t in before.items() if h not in alive]
    removed_text = {r[2] for r in removed}
    changed = [f for f in fixes if f not in removed_text]
    errors = [message(e.message) for e in auditor.errors]
    return removed, changed, errors


def read_dxf(path: str) -> Reading:
    """the drawing, audited and checked, or ReadError"""
    if not os.path.exists(path):
        raise ReadError(f"{path}: no such file")
    if os.path.isdir(path):
        raise ReadError(f"{path}: is a directory, not a DXF file")
    try:
        why = limits.not_a_drawing(path)
    except OSError as err:
        raise ReadError(f"{path}: cannot be read: {err.strerror}")
    if why:
        raise ReadError(f"{path}: {why}")
    doc, auditor, why, (headerless, beyond, named) = _open(path)
    try:
        _check_sections(path, doc)
        check_values(path, doc)
        removed, changed, errors = _audit(doc, auditor)
    except ReadError:
        raise
    except Exception as err:
        raise ReadError(f"{path}: damaged DXF: {message(err)}")
    if errors:
        more = f" and {len(errors) - 1} more" if len(errors) > 1 else ""
        raise ReadError(f"{path}: damaged DXF: {errors[0]}{more}")
    version = const.DXF12 if headerless else getattr(doc, "_loaded_dxfversion", None) or doc.dxfversion
    return Reading(doc, why, removed, changed, version, headerless=headerless, named_version=named,
                   beyond_code_page=beyond)


# -- the version it is written in ------------------------------------------

def release(version: str) -> str:
    return f"{const.acad_release.get(version, '?')} ({version})"


def version_to_write(doc, reading: Optional[Reading] = None, leaving=frozenset()) -> Tuple[str, List[str]]:
    """The DXF version that holds every entity of the drawing but those
    `leaving` (the ids of the entities EXPL replaces by paths), and what the
    version it reads as lacks: the types, and for a drawing without a
    header also the attributes (a true colour needs R2004) and, for one in
    UTF-8, the characters beyond the code page older versions are in. ezdxf reads a
    drawing that names no version (one without a header, as many exporters
    write) as R12, and writing R12 would drop every entity R12 does not
    have; one whose entities have subclasses is written as R2000 at least,
    as ezdxf writes such a drawing as R12 only at the risk of an invalid
    file."""
    version = reading.version_read if reading is not None else doc.dxfversion
    headerless = reading is not None and reading.headerless
    need = HEADERLESS_READ_AS if headerless else version
    lacking: Dict[str, int] = {}

    def lacks(what: str, v: str) -> None:
        nonlocal need
        if v > version:
            lacking[what] = lacking.get(what, 0) + 1
            need = max(need, v)

    for e in _graphic_entities(doc):
        if id(e) not in leaving:
            lacks(e.dxftype(), e.MIN_DXF_VERSION_FOR_EXPORT)
        if headerless:  # a path carries its source's attributes
            for key in e.dxf.all_existing_dxf_attribs():
                attr = e.DXFATTRIBS.get(key)
                if attr is not None and attr.dxfversion:
                    lacks(f"{e.dxftype()} {key}", attr.dxfversion)
    if need not in const.versions_supported_by_save:
        # a version beyond those ezdxf knows (a damaged $ACADVER) is written
        # as the latest it writes
        need = min((v for v in const.versions_supported_by_save if v >= need),
                   default=max(const.versions_supported_by_save))
    found = [f"{t} ({n})" for t, n in sorted(lacking.items())]
    if reading is not None and reading.beyond_code_page and need < const.DXF2007:
        # before R2007 such a character would be written as an escape
        need = const.DXF2007
        found.append("characters beyond code page 1252 (R2007 and later are in UTF-8)")
    return need, found


def version_note(reading: Reading, version: str, lacking: List[str]) -> str:
    """why the drawing is written in another version than it reads as"""
    old = release(reading.version_read)
    if lacking:
        return (f"written as DXF {release(version)}, the lowest that holds all of it: "
                + (f"it is {old}" if reading.named_version else
                   f"it reads as {old} (so does every drawing without a header)")
                + f", which lacks {', '.join(lacking)}")
    if reading.headerless:
        return (f"written as DXF {release(version)}: it names no version (it has no header), and its entities "
                "are those of R2000 and later")
    return f"written as DXF {release(version)}: ezdxf writes no {old}"


# -- what the written file holds ------------------------------------------

def expected_handles(doc) -> Dict[str, str]:
    """handle: type of every entity the ENTITIES section is to hold (model
    space and the active paper space)"""
    out = {}
    for layout in (doc.modelspace(), doc.layouts.active_layout()):
        for e in layout:
            if e.is_alive and e.MIN_DXF_VERSION_FOR_EXPORT <= doc.dxfversion:
                out[e.dxf.handle] = e.dxftype()
    return out
