"""Reading a user's DXF drawing, the job's first stage: it takes the
file's path and gives the drawing (Reading). The normal read, ezdxf's
recover mode when that fails, and where both fail on damage that can be
mended, a read of the mended file; any line end and a byte order mark
alike; the audit, which deletes nothing of a layout (what it would delete
is kept as it came and named) and whose changes are named; the version
the file names and reads as, from which the write stage chooses the one
it is written in.

A drawing that cannot be read gives ReadError with one line that names
the file and what is wrong; nothing is then written.

Beside it, what the later stages say of an error (`message`, one line)
and of a layer (`layer_state`) in the reader's terms.
"""
import contextlib
import io
import math
import os
import re
import struct
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import ezdxf
from ezdxf import recover
from ezdxf.entities import DXFGraphic
from ezdxf.lldxf import const
from ezdxf.lldxf.tagger import ascii_tags_loader
from ezdxf.lldxf.types import DXFTag
from ezdxf.lldxf.validator import is_binary_dxf_file
from ezdxf.math import Vec3

from . import limits, output, tagpack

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
    version_named: str = ""  # $ACADVER as the file has it, when it names one
    # what the audit found wrong and could not mend; the drawing is kept as
    # it is, and the check after writing finds whether the output reads
    errors: List[str] = field(default_factory=list)
    # the entities the audit would have deleted, kept as they came: the
    # entity (by id) and why it would have gone
    spared: Dict[int, str] = field(default_factory=dict)


def message(err) -> str:
    """one line, whatever the library put in (ezdxf quotes a bad group
    code with its line end)"""
    text = " ".join(str(err).replace('\n"', '"').split())
    prefix = type(err).__name__ + ":"
    while text.startswith(prefix):
        text = text[len(prefix):].strip()
    return text.rstrip(".") or type(err).__name__


# what ezdxf's readers raise when they trip over something in the file
# that they do not expect, rather than saying what it is
_READER_FAULTS = (KeyError, IndexError, AttributeError, AssertionError, TypeError, ZeroDivisionError)


def reader_message(err) -> str:
    """what a reader's failure says to the user: ezdxf's own message where
    it names what is wrong with the file, else that the reader failed on
    something the file holds (with the library's words in brackets, for a
    report) and what can be done"""
    if isinstance(err, _READER_FAULTS):
        return (f"ezdxf fails on something it holds ({type(err).__name__}: {message(err)}); a CAD program that "
                "reads it can save it again as DXF")
    return message(err)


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

# The releases before R12, by the version string their files name; ezdxf
# reads and writes them as R12, which holds everything they have.
OLD_RELEASES = {"AC1.2": "R1.2", "AC1.40": "R1.40", "AC1.50": "R2.05", "AC2.10": "R2.10", "AC1001": "R2.2",
                "AC1002": "R2.5", "AC1003": "R2.6", "AC1004": "R9", "AC1006": "R10"}
_DXF_VERSION = re.compile(r"AC1\d{3}")

_BOM = b"\xef\xbb\xbf"


def _plain_lines(path: str, folder: str) -> str:
    """The file to read: the file itself, or, for an ASCII file whose lines
    end in CR LF or a lone CR or that begins with a UTF-8 byte order mark,
    a copy in `folder` with LF line ends and no mark. ezdxf's readers and
    the scans here split lines at LF (a CR would end up in a section's
    name) and take the mark for part of the first group code; the copy
    has the same lines, so a line named in a message is the file's own."""
    if is_binary_dxf_file(path):
        return path
    with open(path, "rb") as f:
        data = f.read()
    plain = data[len(_BOM):] if data.startswith(_BOM) else data
    if b"\r" in plain:
        plain = plain.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    if plain is data:
        return path
    copy = os.path.join(folder, "plain.dxf")
    with open(copy, "wb") as f:
        f.write(plain)
    return copy


def _binary_group_codes(data: bytes) -> int:
    """the bytes of a group code in a binary DXF file: 2 from R13 on, 1 in
    R12 and before (the first tag is (0, SECTION))"""
    return 2 if data[22:24] == b"\x00\x00" else 1


def _binary_named(path: str, folder: str) -> Tuple[str, bool, bool]:
    """(the file to read, whether it names no version but holds subclass
    markers, whether it is in UTF-8 with characters beyond code page 1252)
    for a binary file: one without a header that has the group codes of R13
    and later is read through a copy that begins with a header naming the
    version it is read as (ezdxf would read it as R12, with R12's group
    codes, and find nothing in it)."""
    with open(path, "rb") as f:
        data = f.read()
    if _binary_group_codes(data) == 1 or b"$ACADVER" in data[22:1024]:
        return path, False, False
    try:
        data[22:].decode("ascii")
        beyond = False
    except UnicodeDecodeError:
        try:
            data[22:].decode("utf-8")
            beyond = True
        except UnicodeDecodeError:
            beyond = False
    # R2007 and later are in UTF-8, the versions before in the code page
    version = const.DXF2007 if beyond else HEADERLESS_READ_AS

    def tag(code, value):
        return struct.pack("<h", code) + value.encode("ascii") + b"\x00"

    header = (tag(0, "SECTION") + tag(2, "HEADER") + tag(9, "$ACADVER") + tag(1, version) + tag(0, "ENDSEC"))
    copy = os.path.join(folder, "named.dxf")
    with open(copy, "wb") as f:
        f.write(data[:22] + header + data[22:])
    return copy, True, beyond


def _names_no_version(path: str) -> Tuple[bool, bool, bool, str]:
    """(whether the file names no DXF version but holds subclass markers,
    as exporters of R2000 and later write a drawing without a header;
    whether it has a HEADER section at all; whether it names its version;
    its $ACADVER as it stands, if it has one),
    from the tags up to the first marker. ezdxf reads a drawing that names
    no version as R12, and R12's entities have no subclasses: read so, an
    LWPOLYLINE would lose its layer and colour, an MTEXT its place, a HATCH
    its boundary. A version string that names no DXF version counts as
    none."""
    with open(path, "rb") as f:
        code, header, acadver, named, known = None, False, False, "", False
        for n, line in enumerate(f):
            value = line.strip()
            if n % 2 == 0:
                code = value
            elif code == b"9" and value == b"$ACADVER":
                acadver = True
            elif acadver:
                named = value.decode("ascii", "replace")
                known = _known_version(named)
                if known and not _r12_or_before(named):
                    return False, header, True, named
                acadver = False
            elif code == b"2" and value == b"HEADER":
                header = True
            elif code == b"100":
                # no version, or R12 or before named by a file whose entries
                # have the subclass markers of R2000 and later: read as
                # R12, they would lose what their subclasses hold
                return True, header, known, named
    return False, header, known, named


def _r12_or_before(version: str) -> bool:
    return version in OLD_RELEASES or version <= const.DXF12


def _known_version(version: str) -> bool:
    """whether the string names a DXF version: one of R12 and before, or
    one of the form of R13 and later (AC1012, AC1015, ..., also one newer
    than ezdxf knows)"""
    return version in OLD_RELEASES or bool(_DXF_VERSION.fullmatch(version))


def _with_version(tags, header: bool):
    """the tags of the file with $ACADVER naming the version it is read as,
    in its HEADER section or in one put before the others; a $ACADVER of
    its own, which names no version, goes"""
    tags = iter(tags)
    first = [t for _, t in zip(range(2), tags)]
    named = [DXFTag(9, "$ACADVER"), DXFTag(1, HEADERLESS_READ_AS)]
    if header and first == [(0, "SECTION"), (2, "HEADER")]:
        yield from first + named
    else:
        yield from [DXFTag(0, "SECTION"), DXFTag(2, "HEADER")] + named + [DXFTag(0, "ENDSEC")] + first
    for t in tags:
        if t == (9, "$ACADVER"):
            next(tags, None)
        else:
            yield t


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
        return tagpack.readfile(path), False
    text, beyond = _text_of(path)
    mends: List[str] = []
    doc = tagpack.load(_with_record_markers(_with_version(ascii_tags_loader(io.StringIO(text)), header), mends))
    doc.mends_in_reading = mends
    return doc, beyond


def _with_record_markers(tags, mends: List[str]):
    """the tags with the subclass marker of its table added to each table
    entry that has AcDbSymbolTableRecord but not its own, as some exporters
    write them: its name and values belong to that one, and ezdxf finds
    none of them without it (a viewport without a name ends the read)"""
    entry: List[DXFTag] = []

    def mended():
        kind = entry[0].value if entry else None
        if kind in _RECORD_MARKERS:
            markers = [i for i, t in enumerate(entry) if t.code == 100]
            if len(markers) == 1 and entry[markers[0]].value == "AcDbSymbolTableRecord":
                entry.insert(markers[0] + 1, DXFTag(100, _RECORD_MARKERS[kind]))
                handle = next((t.value for t in entry if t.code in (5, 105)), "?")
                mends.append(f"Added the subclass marker {_RECORD_MARKERS[kind]} to {kind} #{handle}, "
                             "whose name and values it holds")
        return entry

    for t in tags:
        if t.code == 0:
            yield from mended()
            entry = []
        entry.append(t)
    yield from mended()


def _recover(path: str, headerless: bool, header: bool):
    if not headerless or header:
        return recover.readfile(path)
    with open(path, "rb") as f:
        data = f.read()
    named = f"  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n{HEADERLESS_READ_AS}\n  0\nENDSEC\n"
    return recover.read(io.BytesIO(named.encode("ascii") + data))


def _open(path: str, src: str) -> Tuple[object, Optional[object], str, Tuple[bool, bool, bool, str]]:
    """(document, the auditor recover mode ran or None, why the normal read
    failed, (whether it names no version and was read as R2000, whether it
    is in UTF-8 with characters beyond code page 1252, whether it names its
    version, its $ACADVER as it stands)); `src` is the file to read, `path`
    the one the user named"""
    headerless = header = beyond = False
    named, acadver = True, ""
    try:
        if is_binary_dxf_file(src):
            with output.WorkDir() as folder:
                named_src, headerless, beyond = _binary_named(src, folder)
                doc = ezdxf.readfile(named_src)
                acadver = "" if headerless else str(doc.header.get("$ACADVER", ""))
                return doc, None, "", (headerless, beyond, _known_version(acadver), acadver)
        headerless, header, named, acadver = _names_no_version(src)
        doc, beyond = _read(src, headerless, header)
        return doc, None, "", (headerless, beyond, named, acadver)
    except OSError as err:
        # ezdxf says "File '...' is not a DXF file." for anything without
        # the DXF markers, including empty and binary files
        text = str(err)
        if "not a DXF file" in text:
            raise ReadError(f"{path}: not a DXF file")
        raise ReadError(f"{path}: cannot be read: {err.strerror or text}")
    except Exception as err:  # the loader raises many kinds on damaged input
        first = reader_message(err)
    if not _ends_whole(src):
        raise ReadError(f"{path}: damaged DXF: {first} (the file ends before its EOF marker: cut short?)")
    try:
        doc, auditor = _recover(src, headerless, header)
    except Exception as err:
        second = reader_message(err)
        mended = _mended(src) if not headerless and not is_binary_dxf_file(src) else None
        if mended is None:
            raise ReadError(f"{path}: damaged DXF: {first}"
                            + (f"; recover mode: {second}" if second != first else ""))
        with output.WorkDir() as folder:
            copy = os.path.join(folder, "mended.dxf")
            with open(copy, "w", encoding=mended[2], errors="surrogateescape") as f:
                f.write(mended[0])
            try:
                doc, auditor = recover.readfile(copy)
            except Exception:
                raise ReadError(f"{path}: damaged DXF: {first}"
                                + (f"; recover mode: {second}" if second != first else ""))
        for why in mended[1]:
            auditor.fixed_error(0, why)
    return doc, auditor, first, (headerless, False, named, acadver)


# the subclass marker of each table's entries, after AcDbSymbolTableRecord
_RECORD_MARKERS = {"VPORT": "AcDbViewportTableRecord", "LTYPE": "AcDbLinetypeTableRecord",
                   "LAYER": "AcDbLayerTableRecord", "STYLE": "AcDbTextStyleTableRecord",
                   "VIEW": "AcDbViewTableRecord", "UCS": "AcDbUCSTableRecord", "APPID": "AcDbRegAppTableRecord",
                   "DIMSTYLE": "AcDbDimStyleTableRecord", "BLOCK_RECORD": "AcDbBlockTableRecord"}


def _mended(src: str) -> Optional[Tuple[str, List[str], str]]:
    """(the text of the file with the damage mended that both of ezdxf's
    readers fail on, what was mended, the text's encoding), or None where
    there is none of it:
    - a table entry with the marker AcDbSymbolTableRecord but not its own,
      the one its name belongs to (ezdxf finds no name in it);
    - a BLOCK of an R12 drawing without a name: it takes one of its own (no
      INSERT can refer to it, but its content stays);
    - a LAYOUT that refers to a block record the drawing lacks, where one
      block record names it as its layout: it refers to that one."""
    from ezdxf.filemanagement import dxf_file_info
    encoding = dxf_file_info(src).encoding
    with open(src, encoding=encoding, errors="surrogateescape") as f:
        lines = f.read().split("\n")
    pairs = [(lines[i].strip(), lines[i + 1]) for i in range(0, len(lines) - 1, 2)]
    starts = [i for i, (code, _) in enumerate(pairs) if code == "0"] + [len(pairs)]
    entities = [pairs[a:b] for a, b in zip(starts, starts[1:])]
    head = pairs[:starts[0]]
    mends: List[str] = []
    handles = {v.strip().upper() for e in entities for c, v in e if c in ("5", "105")}
    layout_record = {}  # the LAYOUT's handle: the block record that names it its layout
    for e in entities:
        if e[0][1].strip() == "BLOCK_RECORD":
            own = next((v.strip().upper() for c, v in e if c == "5"), None)
            layout = next((v.strip().upper() for c, v in e if c == "340"), None)
            if own and layout:
                layout_record[layout] = own
    blocks = 0
    for e in entities:
        kind = e[0][1].strip()
        handle = next((v.strip() for c, v in e if c == "5"), "?")
        markers = [v.strip() for c, v in e if c == "100"]
        if kind in _RECORD_MARKERS and markers == ["AcDbSymbolTableRecord"]:
            at = next(i for i, (c, v) in enumerate(e) if c == "100")
            e.insert(at + 1, ("100", _RECORD_MARKERS[kind]))
            mends.append(f"Added the subclass marker {_RECORD_MARKERS[kind]} to {kind} #{handle}, whose name and "
                         "values it holds")
        elif kind == "BLOCK" and not markers and not any(c == "2" and v.strip() for c, v in e):
            blocks += 1
            name = f"UNNAMED_{handle}" if handle != "?" else f"UNNAMED_{blocks}"
            e[:] = [t for t in e if t[0] != "2"]
            e.insert(1, ("2", name))
            mends.append(f"Named the BLOCK #{handle} without a name {name}")
        elif kind == "LAYOUT" and "AcDbLayout" in markers:
            inside = [i for i, (c, v) in enumerate(e) if c == "100" and v.strip() == "AcDbLayout"][0]
            for i in range(inside, len(e)):
                if e[i][0] == "330" and e[i][1].strip().upper() not in handles:
                    record = layout_record.get(handle.upper())
                    if record:
                        mends.append(f"Linked LAYOUT #{handle} to its block record #{record}, in place of "
                                     f"#{e[i][1].strip()}, which the drawing lacks")
                        e[i] = ("330", record)
                    break
    if not mends:
        return None
    out = [f"{c}\n{v}" for c, v in head + [t for e in entities for t in e]]
    return "\n".join(out) + "\n", mends, encoding


def _graphic_entities(doc):
    return [e for e in doc.entitydb.values() if isinstance(e, DXFGraphic) and e.is_alive]


def _bad_number(v) -> bool:
    return isinstance(v, float) and not math.isfinite(v)


def _all_finite(values) -> bool:
    """whether every value of an array of reals is a number and finite: a
    finite value less itself is 0, an infinite one or NaN gives NaN; their
    sum (one pass in C) is finite unless one is not, or the sum overflows"""
    total = sum(values)
    return total - total == 0.0 or all(x - x == 0.0 for x in values)


def check_values(path: str, doc) -> None:
    """ReadError for a value that is no number (NaN, infinite) anywhere in
    an entity, or an angle, parameter or bulge too large to mean a turn"""
    for e in _graphic_entities(doc):
        t = e.dxftype()
        for key, v in e.dxf.all_existing_dxf_attribs().items():
            kind = type(v)
            if kind is float:  # most values: a real, or a point
                if v - v == 0.0:
                    continue
            elif kind is Vec3:
                x, y, z = v.xyz
                if x - x == 0.0 and y - y == 0.0 and z - z == 0.0:
                    continue
            values = v if isinstance(v, tuple) or hasattr(v, "xyz") else (v,)
            if any(_bad_number(float(x)) for x in values if isinstance(x, (int, float))):
                raise ReadError(f"{path}: damaged DXF: {t} #{e.dxf.handle}: {key} is {v}, not a number")
        for key in _TURN_ATTRIBS.get(t, ()):
            v = e.dxf.get(key)
            if v is not None and abs(v) >= MAX_TURN_VALUE:
                raise ReadError(f"{path}: damaged DXF: {t} #{e.dxf.handle}: {key} {v:g} is too large for an angle")
        arrays = ()
        if t == "LWPOLYLINE":
            points = e.lwpoints.values  # x, y, start width, end width, bulge of each vertex
            bulges = points[4::5]
            if not max(map(abs, bulges), default=0.0) < MAX_TURN_VALUE and any(
                    abs(b) >= MAX_TURN_VALUE for b in bulges if math.isfinite(b)):
                raise ReadError(f"{path}: damaged DXF: {t} #{e.dxf.handle}: a bulge is too large for an angle")
            arrays = (("points", points),)
        elif t == "SPLINE":
            arrays = (("control points", e.control_points.values), ("fit points", e.fit_points.values),
                      ("knots", e.knots), ("weights", e.weights))
        for key, values in arrays:
            if not _all_finite(values):
                raise ReadError(f"{path}: damaged DXF: {t} #{e.dxf.handle}: its {key} hold a value that is not a "
                                "number")


def _check_sections(path: str, doc) -> None:
    for s in getattr(doc, "stored_sections", []):
        try:
            name = str(s.entities[0][1].value)  # (0, SECTION) (2, NAME)
        except (AttributeError, IndexError, TypeError):
            name = "?"
        if name not in KNOWN_SECTIONS:
            raise ReadError(f"{path}: damaged DXF: a section named {name!r}, which DXF does not have "
                            "(a damaged section name?)")


# what ezdxf's audit says before the reason it removes an entity
_REMOVAL = re.compile(r"^(?:Removed|Deleted)(?: entity)? ([A-Z_0-9]+)\(#([0-9A-Fa-f]+)\)\s*")


def _in_layout(doc, entity) -> bool:
    """whether the entity is one of a layout's (model space, a paper space,
    a block), not a part of another or an orphan"""
    owner = doc.entitydb.get(entity.dxf.get("owner")) if doc is not None else None
    return owner is not None and owner.dxftype() == "BLOCK_RECORD"


def _new_handles_for_duplicates(doc) -> List[str]:
    """Each entity of a layout whose handle another entity holds in the
    drawing's database (two entities that share a handle) gets a new
    handle, and its parts (vertices, attributes) name it as their owner:
    the audit would delete it."""
    notes = []
    db = doc.entitydb
    for layout in doc.blocks:
        for e in list(layout.entity_space):
            handle = e.dxf.get("handle")
            holder = db.get(handle) if handle is not None else None
            if holder is None or holder is e or not e.is_alive:
                continue
            new = db.next_handle()
            e.dxf.handle = new
            db[new] = e
            for part in e.all_sub_entities() if hasattr(e, "all_sub_entities") else ():
                part.dxf.owner = new
            notes.append(f"Gave {e.dxftype()} #{handle} the new handle #{new}: {holder.dxftype()} #{handle} has "
                         "the same handle")
    return notes


@contextlib.contextmanager
def _sparing_audit(spared: Dict[int, Tuple[object, str]], notes: List[str]):
    """While it lasts, ezdxf's audit (also the one recover mode runs)
    deletes no entity of a layout: the user's entities stay as they came,
    recorded in `spared` with the audit's reason, and only the parts of
    the drawing no layout holds go as the audit finds them. Two entities
    of a layout that share a handle each keep theirs, the second with a new
    handle (noted in `notes`)."""
    from ezdxf.audit import Auditor
    from ezdxf.entities.leader import Leader
    trash, run, leader_audit = Auditor.trash, Auditor.run, Leader.audit

    def spare(auditor, entity):
        if isinstance(entity, DXFGraphic) and entity.is_alive and _in_layout(auditor.doc, entity):
            spared.setdefault(id(entity), (entity, ""))
            return
        trash(auditor, entity)

    def run_sparing(auditor):
        notes.extend(_new_handles_for_duplicates(auditor.doc))
        return run(auditor)

    def audit_leader(leader, auditor):
        if len(leader.vertices) < 2 and _in_layout(auditor.doc, leader):
            DXFGraphic.audit(leader, auditor)
            n = len(leader.vertices)
            spared[id(leader)] = (leader, f"it has {n} vert{'ex' if n == 1 else 'ices'}, a LEADER needs 2")
            return
        leader_audit(leader, auditor)

    Auditor.trash, Auditor.run, Leader.audit = spare, run_sparing, audit_leader
    try:
        yield
    finally:
        Auditor.trash, Auditor.run, Leader.audit = trash, run, leader_audit


@contextlib.contextmanager
def _in_fixed_order():
    """While it lasts, what ezdxf makes of a drawing while reading it does
    not depend on Python's string hashing, which changes from run to run:
    a GROUP's members are read in the order the file lists them (ezdxf's
    loader gathers their handles in a set; the order is the group's own,
    in which a program selects and lists them), and the arrow blocks
    ezdxf adds to a drawing from before R2000 are added by name (it takes
    them from a set, so they got other handles each time)."""
    from ezdxf.document import Drawing
    from ezdxf.entities.dxfgroups import DXFGroup, GROUP_ITEM_CODE
    from ezdxf.render.arrows import ARROWS
    load_group, all_arrows = DXFGroup.load_group, Drawing.create_all_arrow_blocks

    def load_in_order(group, tags):
        # a dict keeps the first place of each handle and, like the set,
        # each handle once; the loader only iterates over it afterwards
        ordered = dict.fromkeys(group._handles)
        for code, value in tags:
            if code == GROUP_ITEM_CODE:
                ordered[value] = None
        group._handles = ordered

    def arrows_by_name(doc):
        for name in sorted(ARROWS.__acad__):
            ARROWS.create_block(doc.blocks, name)

    DXFGroup.load_group, Drawing.create_all_arrow_blocks = load_in_order, arrows_by_name
    try:
        yield
    finally:
        DXFGroup.load_group, Drawing.create_all_arrow_blocks = load_group, all_arrows


def _unwritable(doc, spared: Dict[int, Tuple[object, str]]) -> List[Tuple[str, str, str]]:
    """Leaves out the entities of the layouts that ezdxf cannot write at
    all, which its writer skips (a LEADER of fewer than two vertices, an
    LWPOLYLINE without points, an MLEADER without its context, ...), and
    returns them as (type, handle, why): the table and the printout name
    them, and the check after writing does not look for them."""
    from ezdxf.lldxf.tagwriter import TagCollector
    probe = TagCollector(dxfversion=doc.dxfversion)
    out = []
    for layout in doc.blocks:
        space = layout.entity_space
        for e in list(space):
            if not e.is_alive or e.preprocess_export(probe):
                continue
            why = spared.pop(id(e), (e, ""))[1]
            out.append((e.dxftype(), e.dxf.handle, f"ezdxf cannot write it: {why}" if why else
                        "ezdxf cannot write it"))
            space.remove(e)
            doc.entitydb.delete_entity(e)
    return out


def _unnamed_layouts(doc) -> List[str]:
    """Removes the LAYOUT objects without a name, which no layout of the
    drawing is (ezdxf's audit, which removes a LAYOUT object no layout
    owns, fails on one without a name), and says so."""
    if doc.objects is None:
        return []
    unnamed = [o for o in doc.objects if o.dxftype() == "LAYOUT" and not isinstance(o.dxf.get("name"), str)]
    handles = [o.dxf.handle for o in unnamed]
    for o in unnamed:
        doc.objects.delete_entity(o)
    return [f"Removed LAYOUT object #{h} without a name" for h in handles]


def _audit(doc, auditor, spared=None) -> Tuple[List[Tuple[str, str, str]], List[str], List[str]]:
    """runs the audit (recover mode has run it already) and returns what it
    removed by type and handle, what it changed, and the errors it could
    not fix; the reasons of the entities it spared (`spared`, by id) are
    taken from what it says it removed"""
    before = {e.dxf.handle: e.dxftype() for e in _graphic_entities(doc)}
    unnamed = _unnamed_layouts(doc)
    if auditor is None:
        auditor = doc.audit()
    else:
        # recover mode ran it on entities we never saw alive: those it
        # removed are named in its messages
        before = {}
    alive = {e.dxf.handle for e in _graphic_entities(doc)}
    fixes = [message(f.message) for f in auditor.fixes]
    why: Dict[str, str] = {}
    named: Dict[str, str] = {}  # handle: type of what the messages say went
    for text in fixes:
        for t, h in _HANDLE_IN_MESSAGE.findall(text):
            why.setdefault(h.upper(), text)
            if text.startswith(("Removed", "Deleted")) and h.upper() not in alive:
                named.setdefault(h.upper(), t)
    # by handle: the audit finds some of them (the layouts it removes)
    # by going through a set, in another order each run
    for h in sorted(named, key=lambda h: (len(h), h)):
        before.setdefault(h, named[h])
    removed = [(t, h, why.get(h.upper(), "removed by the audit")) for h, t in before.items() if h not in alive]
    removed_text = {r[2] for r in removed}
    spared_handles = {}
    for key, (entity, reason) in (spared or {}).items():
        handle = str(entity.dxf.handle).upper()
        spared_handles[handle] = key
    for text in fixes:
        m = _REMOVAL.match(text)
        if m and m.group(2).upper() in spared_handles:
            key = spared_handles[m.group(2).upper()]
            entity, reason = spared[key]
            spared[key] = (entity, reason or text[m.end():].strip())
            removed_text.add(text)
    changed = unnamed + [f for f in fixes if f not in removed_text]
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
    spared: Dict[int, Tuple[object, str]] = {}
    handles: List[str] = []
    with _sparing_audit(spared, handles), _in_fixed_order():
        try:
            with output.WorkDir() as folder:
                src = _plain_lines(path, folder)
                doc, auditor, why, (headerless, beyond, named, acadver) = _open(path, src)
        except OSError as err:
            raise ReadError(f"{path}: cannot be read: {err.strerror or err}")
        try:
            _check_sections(path, doc)
            check_values(path, doc)
            removed, changed, errors = _audit(doc, auditor, spared)
            changed = getattr(doc, "mends_in_reading", []) + handles + changed
            removed += _unwritable(doc, spared)
        except ReadError:
            raise
        except Exception as err:
            raise ReadError(f"{path}: damaged DXF: {reader_message(err)}")
    if not named or acadver in OLD_RELEASES or acadver < const.DXF12:
        # ezdxf reads a drawing that names no version as R12, and writes
        # the releases before R12 as R12 (one without a header whose
        # entities are those of R2000 and later is read as R2000)
        version = const.DXF12
    else:
        version = acadver
    if version == const.DXF12 and doc.dxfversion != const.DXF12:
        # a version string ezdxf does not know (before R12, or none): what
        # it read is R12 (set past ezdxf's warning of a downgrade, which is
        # none)
        doc._dxfversion = const.DXF12
    return Reading(doc, why, removed, changed, version, headerless=headerless, named_version=named,
                   beyond_code_page=beyond, version_named=acadver, errors=errors,
                   spared={key: _spared_reason(why) for key, (e, why) in spared.items() if e.is_alive})


def _spared_reason(why: str) -> str:
    """why an entity the audit would delete is kept, in the audit's words
    ("with invalid degree: 0 < 1")"""
    why = why.rstrip(".")
    if why.startswith(("with", "without")):
        return f"ezdxf's audit would delete it, as one {why}"
    return f"ezdxf's audit would delete it: {why}" if why else "ezdxf's audit would delete it"


def layer_state(doc, name: str) -> str:
    """why entities on this layer are not selected: "off", "frozen" or ''"""
    layer = doc.layers.get(name) if doc is not None and doc.layers.has_entry(name) else None
    if layer is None:
        return ""
    if layer.is_frozen():
        return "frozen"
    if layer.is_off():
        return "off"
    return ""
