"""ezdxf's load of a DXF file, with each entity's tags packed until ezdxf
builds the entity from them.

ezdxf reads a file in two steps: it splits the whole tag stream into one
list of tag objects per entity, and only then builds the entities from
those lists, one after the other. So for a moment the whole file is held
as tag objects, two or three times the size of the entities built from
them; that memory is freed again, but among the entities, and the process
keeps it. Here the same tags are read, in the same order, by ezdxf's own
reader and compiler, and every entity of a section ezdxf builds entities
from is kept as one packed record (`marshal`: the codes and the values,
the reals as their eight bytes) until ezdxf takes it. ezdxf then gets the
very tag lists it makes itself, one at a time, and builds the same
drawing from them.

The split mirrors ezdxf's load_dxf_structure, its errors and warnings
word for word; the rest of the load is ezdxf's own (Drawing's load of a
section dictionary).
"""
import logging
import marshal
from collections import OrderedDict
from typing import Dict, Iterable, List

from ezdxf.document import Drawing
from ezdxf.filemanagement import dxf_file_info
from ezdxf.lldxf.const import DXFStructureError
from ezdxf.lldxf.tagger import ascii_tags_loader, tag_compiler
from ezdxf.lldxf.tags import Tags, group_tags
from ezdxf.lldxf.types import DXFBinaryTag, DXFTag, DXFVertex
from ezdxf.lldxf.validator import is_dxf_file

logger = logging.getLogger("ezdxf")

# the sections whose entities ezdxf builds (the others it keeps as tags)
BUILT_SECTIONS = ("TABLES", "CLASSES", "ENTITIES", "BLOCKS", "OBJECTS")
_BUILT_HEADS = [(2, name) for name in BUILT_SECTIONS]

# a packed tag's code says which kind of tag it was: group codes are below
# 2**16, so these bits are free
_VERTEX = 1 << 20
_BINARY = 2 << 20


class _Packed(bytes):
    """one entity's tags, packed. Made from marshal's bytes, it is a copy of
    just their size: marshal's own buffer keeps up to a third more, which
    a drawing of a million entities would hold all the while (23 MiB more
    at 100 000)"""
    __slots__ = ()


def pack(tags: Tags):
    """the entity's compiled tags as one packed record; a list holding any
    other kind of tag stays as it is"""
    flat = []
    add = flat.append
    for t in tags:
        kind = type(t)
        if kind is DXFTag:
            add(t._code)
            add(t._value)
        elif kind is DXFVertex:
            add(t._code | _VERTEX)
            add(tuple(t._value))
        elif kind is DXFBinaryTag:
            add(t._code | _BINARY)
            add(t._value)
        else:
            return tags
    return _Packed(marshal.dumps(flat))


def unpack(record: _Packed) -> Tags:
    """the tags as the compiler gave them"""
    flat = marshal.loads(record)
    out = Tags()
    add = out.append
    pairs = iter(flat)
    for code, value in zip(pairs, pairs):
        if code < _VERTEX:
            add(DXFTag(code, value))
        elif code < _BINARY:
            add(DXFVertex(code - _VERTEX, value))
        else:
            add(DXFBinaryTag(code - _BINARY, value))
    return out


class _Section(list):
    """A section's entities, packed. ezdxf iterates over the list as it
    builds each entity and puts the entity in its tags' place: iterating
    unpacks each record in turn, and leaves what is no record as it is."""
    __slots__ = ()

    def __iter__(self):
        get = list.__getitem__
        for i in range(len(self)):
            item = get(self, i)
            yield unpack(item) if type(item) is _Packed else item


def _in_section(section: List[Tags]) -> bool:
    return bool(len(section)) and section[0][0] == (0, "SECTION")


def structure(tagger: Iterable[DXFTag]) -> Dict[str, List]:
    """ezdxf's split of the compiled tags into sections of entities, the
    entities of the sections ezdxf builds packed"""
    sections = OrderedDict()
    section: List = []
    eof = False
    for entity in group_tags(tagger):
        tag = entity[0]
        if tag == (0, "SECTION"):
            if _in_section(section):
                raise DXFStructureError("DXFStructureError: missing ENDSEC tag.")
            if len(section):
                logger.warning("DXF Structure Warning: found tags outside a SECTION, ignored by ezdxf.")
            # its entities are packed where ezdxf builds them, as its name says
            section = _Section([entity]) if len(entity) > 1 and entity[1] in _BUILT_HEADS else [entity]
        elif tag == (0, "ENDSEC"):
            if not _in_section(section):
                raise DXFStructureError("DXFStructureError: found ENDSEC tag without previous SECTION tag.")
            head = section[0]
            if len(head) < 2 or head[1].code != 2:
                raise DXFStructureError(
                    "DXFStructureError: missing required section NAME tag (2, name) at start of section.")
            sections[head[1].value] = section
            section = []
        elif tag == (0, "EOF"):
            if eof:
                logger.warning("DXF Structure Warning: found more than one EOF tags.")
            eof = True
        else:
            section.append(pack(entity) if type(section) is _Section else entity)
    if _in_section(section):
        raise DXFStructureError("DXFStructureError: missing ENDSEC tag.")
    if not eof:
        raise DXFStructureError("DXFStructureError: missing EOF tag.")
    return sections


def load(tagger: Iterable[DXFTag]) -> Drawing:
    """Drawing.load: the drawing from a loader's raw tags"""
    doc = Drawing()
    doc.is_loading = True
    sections = structure(tag_compiler(tagger))
    sections.pop("THUMBNAILIMAGE", None)
    doc._load_section_dict(sections)
    return doc


def readfile(path: str) -> Drawing:
    """ezdxf.readfile for a DXF file in text form, in its detected
    encoding (bytes that are not are kept as they are, as ezdxf keeps
    them); the caller reads a binary one with ezdxf itself"""
    if not is_dxf_file(path):
        raise IOError(f"File '{path}' is not a DXF file.")
    info = dxf_file_info(path)
    with open(path, mode="rt", encoding=info.encoding, errors="surrogateescape") as fp:
        doc = load(ascii_tags_loader(fp))
    doc.filename = path
    return doc
