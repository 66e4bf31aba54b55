"""Writing the exploded drawing: the paths in place of the entities EXPL
exploded, the version the drawing is written in, the writing, and the
check that reads the written file back as the source was read. It takes
the drawing as read (and drawn in the picture's first half), the outcome
of each entity from from_host and the reading's facts.

The pieces of an entity that EXPL turned into paths become one LWPOLYLINE
(a 2D POLYLINE in an R12 drawing) that takes the entity's place in the
layout's order and in the draw order, with its layer, colour, line type,
line weight, thickness, widths, XDATA and extension dictionary, closed
where the path is, in the groups that held the entity; a hatch whose
boundary it was is no longer associative. An entity that EXPL left
unchanged is written back as it came. All of it in one pass over the
layout.

The version is the lowest that holds every entity of the drawing; the
written file is read back whole, by the reader that read the source, and
must hold every entity and name it was to hold. One read of the file does
both checks: the scan of its tags as bytes for exactly the entities it is
to hold, which hands the bytes on to ezdxf's reader for the names and the
rest of the drawing.
"""
import codecs
import copy
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from ezdxf import recover
from ezdxf.document import Drawing
from ezdxf.entities import dxfgfx, factory
from ezdxf.filemanagement import dxf_file_info
from ezdxf.lldxf import const
from ezdxf.lldxf.tagger import ascii_tags_loader, tag_compiler
from ezdxf.lldxf.validator import is_binary_dxf_file, is_dxf_file

from . import dxfwrite
from .from_host import EntityOutcome
from .read import (HEADERLESS_READ_AS, OLD_RELEASES, Reading, ReadError, _graphic_entities, _sparing_audit,
                   reader_message)


# graphic attributes that the LWPOLYLINE of an exploded entity takes over:
# every attribute all graphic entities share (but the layout it is in,
# model space), and the thickness
KEPT_ATTRIBS = ("layer", "color", "true_color", "color_name", "linetype", "lineweight", "ltscale", "transparency",
                "invisible", "shadow_mode", "material_handle", "visualstyle_handle", "plotstyle_enum",
                "plotstyle_handle", "thickness")



def _export_acdb_entity(self, tagwriter) -> None:
    """ezdxf's export of the attributes every graphic entity has, the
    entity's visibility (group 60) among them: ezdxf reads it but does not
    write it, so an invisible entity, kept or exploded, came out visible"""
    not_r12 = tagwriter.dxfversion > const.DXF12
    if not_r12:
        tagwriter.write_tag2(const.SUBCLASS_MARKER, dxfgfx.acdb_entity.name)
    self.dxf.export_dxf_attribs(tagwriter, [
        "paperspace", "layer", "linetype", "material_handle", "color", "lineweight", "ltscale", "invisible",
        "true_color", "color_name", "transparency", "plotstyle_enum", "plotstyle_handle", "shadow_mode",
        "visualstyle_handle"])
    if self.proxy_graphic and not_r12 and dxfgfx.options.store_proxy_graphics:
        # its length's group code is 92 until R2010
        dxfgfx.export_proxy_graphic(self.proxy_graphic, tagwriter=tagwriter,
                                    length_code=(92 if tagwriter.dxfversion < const.DXF2013 else 160))


dxfgfx.DXFGraphic.export_acdb_entity = _export_acdb_entity


def _copy_attribs(src, r12: bool) -> dict:
    """the source's attributes its path takes over; in R12 those R12 has"""
    got = {k: src.dxf.get(k) for k in KEPT_ATTRIBS if src.dxf.hasattr(k) and src.dxf.is_supported(k)}
    if r12:
        got = {k: v for k, v in got.items() if k in ("layer", "color", "linetype", "thickness")}
    return got


def _new_path(layout, outcome: EntityOutcome, r12: bool):
    """the LWPOLYLINE (2D POLYLINE in R12) of an exploded source, appended
    to the layout, at its source's height"""
    src = outcome.source.entity
    attribs = _copy_attribs(src, r12)
    # the layer is set as it came, past ezdxf's check of a new name: a name
    # the drawing has (with a '\\' of an escape, say) is the path's too
    layer = attribs.pop("layer", None)
    width = outcome.source.const_width
    z = outcome.source.elevation
    if r12:
        if width:
            attribs["default_start_width"] = attribs["default_end_width"] = width
        if z:
            attribs["elevation"] = (0.0, 0.0, z)
        poly = layout.add_polyline2d(outcome.vertex_rows(), format="xyseb",
                                     close=outcome.closed, dxfattribs=attribs)
    else:
        if width:
            attribs["const_width"] = width
        if z:
            attribs["elevation"] = z
        poly = layout.add_lwpolyline([], close=outcome.closed, dxfattribs=attribs)
        # the vertices are (x, y, start width, end width, bulge), the very
        # layout of ezdxf's point array: it takes the outcome's array as it
        # is, no copy, not point by point
        poly.lwpoints.values = outcome.vertices
    if layer is not None:
        poly.dxf.unprotected_set("layer", layer)
        for v in poly.vertices if r12 else ():
            v.dxf.unprotected_set("layer", layer)
    if src.xdata is not None:
        poly.xdata = copy.deepcopy(src.xdata)
    if src.has_extension_dict:
        # the records applications keep in the entity's extension dictionary
        # go with its path, not with the entity when it is destroyed
        poly.extension_dict, src.extension_dict = src.extension_dict, None
        poly.extension_dict.update_owner(poly.dxf.handle)
    return poly


def write_outcomes(layout, outcomes: List[EntityOutcome]) -> List[object]:
    """Replaces each exploded source by its path, in one pass over the
    layout: the path takes the source's place in the layout's order, in
    the draw order (SORTENTSTABLE) and in the groups that held it; a hatch
    associated with the source is no longer associative. Returns the new
    entities."""
    doc = layout.doc
    r12 = doc.dxfversion <= "AC1009"
    by_source = {}
    for o in outcomes:
        if o.vertices is not None:
            by_source[id(o.source.entity)] = (o.source.entity, _new_path(layout, o, r12))
    if not by_source:
        return []
    new = {id(p) for _, p in by_source.values()}
    space = layout.entity_space.entities
    space[:] = [by_source[id(e)][1] if id(e) in by_source else e for e in space if id(e) not in new]

    by_handle = {s.dxf.handle: p for s, p in by_source.values()}
    order = list(layout.get_redraw_order())
    if order:
        # an entity without an entry is drawn at its own handle's place
        # (handles in ascending order); the path takes the source's place
        sorted_handles = {h for h, _ in order}
        mended = [(by_handle[h].dxf.handle if h in by_handle else h, s) for h, s in order]
        mended += [(p.dxf.handle, h) for h, p in by_handle.items() if h not in sorted_handles]
        layout.set_redraw_order(mended)
    for group in doc.groups.groups() if doc.groups is not None else ():
        members = list(group)
        if any(e.dxf.handle in by_handle for e in members):
            group.set_data([by_handle.get(e.dxf.handle, e) for e in members])
            for e in members:
                if e.dxf.handle in by_handle:
                    by_handle[e.dxf.handle].append_reactor_handle(group.dxf.handle)
    for hatch in layout.query("HATCH MPOLYGON"):
        if hatch.dxf.get("associative", 0) and any(h in by_handle for path in hatch.paths
                                                    for h in path.source_boundary_objects):
            hatch.remove_association()
    for s, _ in by_source.values():
        s.destroy()
    return [p for _, p in by_source.values()]



# -- the version it is written in ------------------------------------------

def release(version: str) -> str:
    name = const.acad_release.get(version) or OLD_RELEASES.get(version)
    return f"{name} ({version})" if name else version


# the newest version ezdxf writes
NEWEST = max(const.versions_supported_by_save)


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
    if version in (const.DXF13, const.DXF14):
        # ezdxf reads R13 and R14 as R2000, which holds all they have
        version = const.DXF2000
    elif version > NEWEST:
        # a version newer than ezdxf knows: its entities are those it knows
        # of the newest (or kept as they came)
        version = NEWEST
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
        need = min((v for v in const.versions_supported_by_save if v >= need), default=NEWEST)
    found = [f"{t} ({n})" for t, n in sorted(lacking.items())]
    if reading is not None and reading.beyond_code_page and need < const.DXF2007:
        # before R2007 such a character would be written as an escape
        need = const.DXF2007
        found.append("characters beyond code page 1252 (R2007 and later are in UTF-8)")
    return need, found


# -- writing, and reading what is written ----------------------------------

def _escape_for_code_page(err):
    """What a character the output's code page lacks is written as: \\U+XXXX,
    with upper-case digits, as readers decode it (ezdxf's own handler
    writes lower-case ones, which read back as they stand, not as the
    character); a lone surrogate, a byte the source's code page does not
    define, as that byte."""
    if not isinstance(err, UnicodeEncodeError):
        raise err
    out = bytearray()
    for c in err.object[err.start:err.end]:
        x = ord(c)
        if 0xDC80 <= x <= 0xDCFF:
            out.append(x - 0xDC00)
        else:
            out += (f"\\U+{x:04X}" if x <= 0xFFFF else f"\\U+{x:08X}").encode("ascii")
    return bytes(out), err.end


codecs.register_error("explode_dxf.escape", _escape_for_code_page)


def save(doc, path: str) -> None:
    """Writes the drawing as ASCII DXF. An R12 drawing is written with
    handles ($HANDLING 1): many exporters write R12 without them, ezdxf
    would then write it so too, and only with them can what is written be
    checked entity by entity."""
    if doc.dxfversion <= const.DXF12:
        doc.header["$HANDLING"] = 1
    with open(path, "wt", encoding=doc.output_encoding, errors="explode_dxf.escape") as f:
        dxfwrite.write(doc, f)


# an entity of the ENTITIES section that belongs to the one before it
_SUB_ENTITIES = frozenset({"VERTEX", "SEQEND", "ATTRIB"})
_TEXT_TYPES = frozenset({"TEXT", "ATTRIB", "ATTDEF"})


def _names(e) -> Tuple:
    """what an entity names that a code page or an escape could change:
    its layer (an ACAD_TABLE has none) and the text of a TEXT, ATTRIB or
    ATTDEF"""
    dxf = e.dxf
    return (dxf.get("layer") if dxf.is_supported("layer") else None,
            dxf.get("text") if e.dxftype() in _TEXT_TYPES else None)


def _as_written(names) -> Tuple:
    """names as the file holds them: control characters in caret form"""
    return tuple(None if n is None else dxfwrite.caret(n) for n in names)


@dataclass
class Expected:
    """What the written file is to hold: for each entity of model space and
    the active paper space its type and names by handle, and the names of
    the layers."""
    entities: Dict[str, Tuple[str, Tuple]]
    layers: List[str]


def expected_content(doc) -> Expected:
    entities = {}
    # a drawing's entities have a few types and layers between them: each
    # (type, names) is held once, not once for each of a million entities
    same = {}
    for layout in (doc.modelspace(), doc.layouts.active_layout()):
        for e in layout:
            if e.is_alive and e.MIN_DXF_VERSION_FOR_EXPORT <= doc.dxfversion:
                what = (e.dxftype(), _as_written(_names(e)))
                entities[dxfwrite.written_value(5, e.dxf.handle).upper()] = same.setdefault(what, what)
    return Expected(entities, sorted(dxfwrite.caret(layer.dxf.name) for layer in doc.layers))


def _read_back(path: str, reading: Reading):
    """the written file read back whole as its source was read: in recover
    mode where the source needed it (which decodes the \\U+XXXX escapes of
    characters beyond the code page)"""
    try:
        with _sparing_audit({}, []):  # what it holds, not what the audit leaves of it
            return recover.readfile(path)[0]
    except Exception as err:
        raise ReadError(f"it does not read back ({reader_message(err)}) in recover mode, which read its source")


# the group codes of a path's vertices: an LWPOLYLINE's (point, widths,
# bulge, id) and a VERTEX's
_VERTEX_CODES = {"LWPOLYLINE": frozenset({10, 20, 40, 41, 42, 91}),
                 "VERTEX": frozenset({10, 20, 30, 40, 41, 42})}


def _streamed_back(path: str, scan: dxfwrite.TagScan, found):
    """The written file read back as ezdxf's normal read reads it: the same
    decoding and tag loader over every tag but the vertices of
    LWPOLYLINEs (nine in ten of a drawing's tags, written from arrays of
    reals, which the scan of the file's bytes that feeds the loader has
    checked), the same tag compiler over all but the vertices of paths,
    and the document built from all but the entities of the ENTITIES
    section. Those are taken as they pass and handed to found(handle,
    type, (layer, text)) without becoming ezdxf entities: model space and
    the active paper space are the file's largest part, and a second
    drawing of them beside the job's own would double the job's memory.
    Returns the document; ReadError when it does not read back, or the
    scan's WrittenError when that finds its tags unsound."""
    with_layer = {}  # by type: whether ezdxf's entity of that type has a layer

    def taken(entity):
        dxftype, handle, layer, text = entity
        has = with_layer.get(dxftype)
        if has is None:
            has = with_layer[dxftype] = "layer" in factory.cls(dxftype).DXFATTRIBS
        found(handle, dxftype, (layer if has else None, text))

    def sections(tags):
        """(tag, whether it belongs to an entity of the ENTITIES section)"""
        inside = expect_name = False
        for tag in tags:
            code = tag.code
            if code == 0:
                value = tag.value
                if value == "SECTION":
                    expect_name = True
                elif value == "ENDSEC":
                    inside = False
                elif inside:
                    yield tag, True
                    continue
            elif inside:
                yield tag, True
                continue
            elif code == 2 and expect_name:
                inside = tag.value == "ENTITIES"
                expect_name = False
            yield tag, False

    def names_taken(tags):
        """the raw tags but the vertices of paths in the ENTITIES section;
        each of its entities' handle, type, layer and text taken"""
        current = None  # [type, handle, layer, text] of the entity being read
        vertex = ()  # the group codes of the current entity's vertices
        for tag, in_entity in sections(tags):
            if in_entity:
                code = tag.code
                if code == 0:
                    if current is not None:
                        taken(current)
                    value = tag.value
                    current = [value, None, None, None] if value not in _SUB_ENTITIES else None
                    vertex = _VERTEX_CODES.get(value, ())
                elif code in vertex:
                    continue
                elif current is not None:
                    if code == 5:
                        if current[1] is None:
                            current[1] = tag.value
                    elif code == 8:
                        if current[2] is None:
                            current[2] = tag.value
                    elif code == 1 and current[3] is None and current[0] in _TEXT_TYPES:
                        current[3] = tag.value
            elif current is not None:
                taken(current)
                current = None
                vertex = ()
            yield tag
        if current is not None:
            taken(current)

    def document_tags(tags):
        return (tag for tag, in_entity in sections(tags) if not in_entity)

    try:
        if is_binary_dxf_file(path) or not is_dxf_file(path):
            raise const.DXFStructureError("it is no ASCII DXF file")
        info = dxf_file_info(path)
        with scan.stream(info.encoding) as f:
            back = Drawing.from_tags(document_tags(tag_compiler(names_taken(ascii_tags_loader(f)))))
            scan.run()  # what lies beyond the EOF tag, which the loader leaves
            return back
    except Exception as err:
        if scan.error is not None:
            raise scan.error
        raise ReadError(f"it does not read back ({reader_message(err)})")


def check_written(path: str, expected: Expected, reading: Reading,
                  written: Optional[Dict[str, str]] = None) -> List[str]:
    """what the written file does not hold as it was to, read back by the
    reader that read the source: entities missing or of another type,
    names (of layers, texts) that read back otherwise, layers missing; an
    empty list when it holds everything. With `written` (handle: type of
    each entity the ENTITIES section is to hold, dxfwrite.written_with),
    its tags are scanned for exactly those too, in the same read of the
    file, and what that scan finds is the one problem told."""
    left = dict(expected.entities)  # those not found yet
    changed = {}  # handle: its type and names as they read back

    def found(handle, dxftype, names):
        if handle is None:
            return
        h = handle.upper()
        want = left.pop(h, None)
        if want is not None and want != (dxftype, _as_written(names)):
            changed[h] = (dxftype, _as_written(names))

    check = dxfwrite.EntityCheck(written) if written is not None else None
    scan = dxfwrite.TagScan(path, check.found if check is not None else lambda t, h: None)
    try:
        if reading.recovered:
            if check is not None:
                scan.run()
                check.verdict()
            back = _read_back(path, reading)
            for layout in (back.modelspace(), back.layouts.active_layout()):
                for e in layout:
                    found(e.dxf.handle, e.dxftype(), _names(e))
        else:
            back = _streamed_back(path, scan, found)
            if check is not None:
                check.verdict()
    except dxfwrite.WrittenError as err:
        return [str(err) if check is not None else f"it does not read back ({err})"]
    except ReadError as err:
        if check is not None:  # what the scan finds comes first, as if it had run alone
            try:
                scan.run()
                check.verdict()
            except dxfwrite.WrittenError as scanned:
                return [str(scanned)]
        return [str(err)]
    problems = []
    missing = [f"{t} #{h}" for h, (t, _) in left.items()]
    if missing:
        problems.append(f"it would lack {len(missing)} of its entities ({', '.join(missing[:5])}"
                        + (", ..." if len(missing) > 5 else "") + ")")
    if changed:
        told = [f"{t} #{h} ({', '.join(repr(n) for n in names if n is not None)} reads back as "
                f"{', '.join(repr(n) for n in changed[h][1] if n is not None)})"
                for h, (t, names) in expected.entities.items() if h in changed]
        problems.append(f"{len(told)} of its entities would read back otherwise: {', '.join(told[:3])}"
                        + (", ..." if len(told) > 3 else ""))
    layers = set(dxfwrite.caret(layer.dxf.name) for layer in back.layers)
    lost = [name for name in expected.layers if name not in layers]
    if lost:
        problems.append(f"the layers {', '.join(repr(n) for n in lost[:5])} would read back otherwise")
    return problems


def save_checked(doc, path: str, expected: Expected, reading: Reading) -> None:
    """Writes the drawing to `path` (save), then checks the file in one
    read of it: its tags, exactly the entities it is to hold, and read back
    as the source was read, every entity and name as it went in. OSError
    says what is wrong with it."""
    try:
        save(doc, path)
    except (dxfwrite.WrittenError, ValueError) as err:
        raise OSError(0, str(err))
    written = dxfwrite.written_with(doc, {h: t for h, (t, _) in expected.entities.items()})
    problems = check_written(path, expected, reading, written)
    if problems:
        raise OSError(0, "; ".join(problems))
