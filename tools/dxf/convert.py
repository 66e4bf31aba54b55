"""DXF entities to the stand-in host's entities and back.

Reading: every modelspace entity of a kind the host knows becomes one or
more host entities (its pieces), each with an id of its own:

    LINE, ARC, CIRCLE          line, arc, circle
    ELLIPSE                    ellipse (full ones closed)
    SPLINE                     bezier, from ezdxf's Bezier decomposition
    LWPOLYLINE, POLYLINE       one line per straight segment, one arc per
                               bulged one, in vertex order
    POINT, TEXT                point, text: EXPL cannot evaluate them

Entities of any other type, and curves that do not lie in the drawing's
plane, are kept as they are and reported, never dropped.

Writing back: the pieces of an entity that EXPL turned into paths become
one LWPOLYLINE on the entity's layer, with its colour, line type and line
weight, closed where the path is; an entity that EXPL left unchanged is
written back as it came.
"""
import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from ezdxf.math import Vec3

from .drawfile import Entity, f32

# DXF types the front end reads; POINT and TEXT go to the host, which
# leaves them as they are
CURVE_TYPES = ("LINE", "ARC", "CIRCLE", "ELLIPSE", "SPLINE", "LWPOLYLINE", "POLYLINE")
READ_TYPES = CURVE_TYPES + ("POINT", "TEXT")

# graphic attributes that the LWPOLYLINE of an exploded entity takes over
KEPT_ATTRIBS = ("layer", "color", "true_color", "linetype", "lineweight", "ltscale", "transparency")

# polyline vertex flag: a control point of a spline-fit polyline's frame,
# which is not on the drawn curve
_SPLINE_FRAME_VERTEX = 16


@dataclass
class Source:
    """One DXF entity that went to the host, and the host entities it
    became. For a polyline, `pieces` are its segments in order and
    `bulges` the bulge of each (0 for a straight one)."""
    entity: object
    dxftype: str
    pieces: List[Entity]
    closed: bool = False
    polyline: bool = False
    bulges: List[float] = field(default_factory=list)
    note: str = ""
    handle: str = ""  # the entity's handle, kept: the entity goes when it is exploded


@dataclass
class Kept:
    """A DXF entity the front end keeps without reading it, and why."""
    entity: object
    dxftype: str
    reason: str


class _Ids:
    def __init__(self):
        self.next = 1

    def take(self) -> int:
        n = self.next
        self.next += 1
        return n


def _flat(extrusion) -> Optional[float]:
    """+1 or -1 when the extrusion is the drawing plane's normal (either
    way), else None: such an entity does not lie in the plane."""
    z = Vec3(extrusion).normalize()
    if abs(z.x) < 1e-9 and abs(z.y) < 1e-9:
        return 1.0 if z.z > 0 else -1.0
    return None


def _xy(v) -> Tuple[float, float]:
    return (float(v[0]), float(v[1]))


def _same(p, q) -> bool:
    """two points equal as the host's 32-bit reals see them"""
    return f32(p[0]) == f32(q[0]) and f32(p[1]) == f32(q[1])


def _cubic(points) -> List[Tuple[float, float]]:
    """the four control points of a Bezier piece of degree 1 to 3, raised to
    degree 3 exactly"""
    p = [Vec3(v) for v in points]
    if len(p) == 4:
        return [_xy(v) for v in p]
    if len(p) == 3:
        a, b, c = p
        return [_xy(a), _xy(a + (b - a) * (2 / 3)), _xy(c + (b - c) * (2 / 3)), _xy(c)]
    if len(p) == 2:
        a, b = p
        return [_xy(a), _xy(a + (b - a) / 3), _xy(a + (b - a) * (2 / 3)), _xy(b)]
    raise ValueError(f"a Bezier piece of degree {len(p) - 1}")


def _spline(spline) -> Tuple[List[Tuple[float, float]], bool, str]:
    """control points of the spline's cubic pieces, whether it is closed,
    and a note when the pieces only approximate it"""
    tool = spline.construction_tool()
    note = ""
    if not tool.is_rational and tool.degree <= 3 and tool.is_clamped:
        pieces = [_cubic(p) for p in tool.bezier_decomposition()]
    else:
        # rational, of a higher degree or unclamped: ezdxf's cubic fit
        pieces = [_cubic(b.control_points) for b in tool.cubic_bezier_approximation(level=4)]
        note = "approximated by cubic pieces"
    points = list(pieces[0])
    for piece in pieces[1:]:
        points += piece[1:]
    closed = bool(spline.closed) or math.dist(points[0], points[-1]) <= 1e-9 * max(1.0, *map(abs, points[0]))
    if closed:
        points[-1] = points[0]  # a closed bezier ends exactly at its start
    return points, closed, note


def _polyline_vertices(entity) -> Tuple[List[Tuple[float, float, float]], bool, Optional[str]]:
    """(x, y, bulge) of each vertex in the drawing plane, whether the
    polyline is closed, or None and the reason it is not read"""
    if entity.dxftype() == "LWPOLYLINE":
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return [], False, "not in the drawing plane"
        ocs = entity.ocs()
        elevation = entity.dxf.elevation
        verts = []
        for x, y, b in entity.get_points("xyb"):
            w = Vec3(ocs.to_wcs(Vec3(x, y, elevation)))
            verts.append((w.x, w.y, b * sign))
        return verts, entity.closed, None
    if entity.is_2d_polyline:
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return [], False, "not in the drawing plane"
        ocs = entity.ocs()
        verts = []
        for v in entity.vertices:
            if v.dxf.flags & _SPLINE_FRAME_VERTEX:
                continue
            w = Vec3(ocs.to_wcs(Vec3(v.dxf.location)))
            verts.append((w.x, w.y, v.dxf.bulge * sign))
        return verts, entity.is_closed, None
    if entity.is_3d_polyline:
        verts = [(v.dxf.location.x, v.dxf.location.y, 0.0) for v in entity.vertices
                 if not v.dxf.flags & _SPLINE_FRAME_VERTEX]
        return verts, entity.is_closed, None
    return [], False, "a polyface or polygon mesh"


def _segment(ids, layer, p, q, bulge) -> Optional[Entity]:
    """the host entity of one polyline segment from p to q; None for a
    segment of no length"""
    if _same(p, q):
        return None
    if bulge == 0:
        return Entity("line", ids.take(), layer, [p[0], p[1], q[0], q[1]])
    # The centre lies on the chord's perpendicular bisector, (1 - b²) / 4b
    # chord lengths from the chord, to the left of p -> q for a positive
    # bulge; a half circle (b = ±1) has it exactly at the chord's middle.
    dx, dy = q[0] - p[0], q[1] - p[1]
    k = (1 - bulge * bulge) / (4 * bulge)
    cx, cy = (p[0] + q[0]) / 2 - dy * k, (p[1] + q[1]) / 2 + dx * k
    radius = math.hypot(dx, dy) * (1 + bulge * bulge) / (4 * abs(bulge))
    start = math.degrees(math.atan2(p[1] - cy, p[0] - cx))
    sweep = math.degrees(4 * math.atan(bulge))  # signed: counter-clockwise is positive
    return Entity("arc", ids.take(), layer, [cx, cy, radius, start, sweep])


def read_entity(entity, ids: _Ids):
    """the Source an entity becomes, or the reason it is kept unread"""
    t = entity.dxftype()
    layer = entity.dxf.layer
    if t == "LINE":
        s, e = entity.dxf.start, entity.dxf.end
        return Source(entity, t, [Entity("line", ids.take(), layer, [s.x, s.y, e.x, e.y])])
    if t in ("ARC", "CIRCLE"):
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return "not in the drawing plane"
        c = Vec3(entity.ocs().to_wcs(Vec3(entity.dxf.center)))
        r = entity.dxf.radius
        if t == "CIRCLE":
            return Source(entity, t, [Entity("circle", ids.take(), layer, [c.x, c.y, r])], closed=True)
        start = entity.dxf.start_angle
        sweep = (entity.dxf.end_angle - start) % 360.0 or 360.0
        if sign < 0:  # seen from the other side: mirrored in x, running clockwise
            start, sweep = 180.0 - start, -sweep
        return Source(entity, t, [Entity("arc", ids.take(), layer, [c.x, c.y, r, start, sweep])])
    if t == "ELLIPSE":
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return "not in the drawing plane"
        c, m = entity.dxf.center, entity.dxf.major_axis
        start = entity.dxf.start_param
        span = (entity.dxf.end_param - start) % math.tau
        closed = span < 1e-12 or math.tau - span < 1e-12
        end = start + (math.tau if closed else span)
        if sign < 0:  # the minor axis points the other way: the same curve at -t
            start, end = -start, -end
        e = Entity("ellipse", ids.take(), layer, [c.x, c.y, m.x, m.y, entity.dxf.ratio, start, end])
        return Source(entity, t, [e], closed=closed)
    if t == "SPLINE":
        points, closed, note = _spline(entity)
        return Source(entity, t, [Entity("bezier", ids.take(), layer, points=points, closed=closed)],
                      closed=closed, note=note)
    if t in ("LWPOLYLINE", "POLYLINE"):
        verts, closed, why = _polyline_vertices(entity)
        if why:
            return why
        n = len(verts)
        segments = [(verts[i], verts[i + 1]) for i in range(n - 1)]
        if closed and n > 1:
            segments.append((verts[-1], verts[0]))
        src = Source(entity, t, [], closed=closed, polyline=True)
        for p, q in segments:
            piece = _segment(ids, layer, p, q, p[2])
            if piece is not None:
                src.pieces.append(piece)
                src.bulges.append(p[2])
        if not src.pieces:
            return "no segment of any length"
        return src
    if t == "POINT":
        p = entity.dxf.location
        return Source(entity, t, [Entity("point", ids.take(), layer, [p.x, p.y])])
    if t == "TEXT":
        p = entity.dxf.insert
        return Source(entity, t, [Entity("text", ids.take(), layer, [p.x, p.y], text=entity.dxf.text)])
    return "a type EXPL does not read"


def read_layout(layout) -> Tuple[List[Source], List[Kept]]:
    """the sources and the kept entities of a layout, in drawing order"""
    ids = _Ids()
    sources, kept = [], []
    for entity in layout:
        try:
            got = read_entity(entity, ids)
            if isinstance(got, Source):
                got.handle = entity.dxf.handle
                for piece in got.pieces:
                    piece.line()  # every value must fit the host's 32-bit reals
        except (OverflowError, ValueError) as err:
            got = f"its values do not fit the host's 32-bit reals ({err})"
        except (ZeroDivisionError, TypeError, IndexError) as err:
            got = f"cannot be read: {err}"
        if isinstance(got, Source):
            sources.append(got)
        else:
            kept.append(Kept(entity, entity.dxftype(), got))
    return sources, kept


def rough_length(piece: Entity) -> float:
    """about the length of a host entity: enough to tell a curve of
    thousands of segments from one of none"""
    v = piece.values
    if piece.kind == "line":
        return math.dist(v[0:2], v[2:4])
    if piece.kind == "arc":
        return abs(v[2] * math.radians(v[4]))
    if piece.kind == "circle":
        return abs(math.tau * v[2])
    if piece.kind == "ellipse":
        a = math.hypot(v[2], v[3])
        return abs(v[6] - v[5]) * a * (1 + abs(v[4])) / 2
    if piece.kind in ("bezier", "path"):
        return sum(math.dist(p, q) for p, q in zip(piece.points, piece.points[1:]))
    return 0.0


def refused_pieces(chunk: List[Entity], results: Dict[int, Entity], warnings: int) -> set:
    """the ids of the pieces of one drawing file that EXPL refused with
    "Too many nodes!". The host counts the warnings of the file; EXPL also
    leaves a curve that gets no segment at all as it is, without one. Of
    the curves left unconverted, the longest are the refused ones: a curve
    is refused for thousands of segments and left for none, so a rough
    length tells them apart."""
    left = [p for p in chunk if p.kind in ("line", "arc", "circle", "ellipse", "bezier", "path")
            and (results.get(p.id) is None or results[p.id].kind != "path")]
    left.sort(key=rough_length, reverse=True)
    return {p.id for p in left[:warnings]}


@dataclass
class Outcome:
    """What EXPL made of one source: `vertices` (x, y, bulge) of its
    LWPOLYLINE, or None when it stays as it came; `converted`, `refused`
    and `left` count its pieces (left: unconverted without a warning)."""
    source: Source
    vertices: Optional[List[Tuple[float, float, float]]]
    closed: bool
    converted: int
    refused: int
    left: int = 0
    empty: bool = False  # a path without nodes: nothing to write


def outcome_of(source: Source, results: Dict[int, Entity], refused_ids: set) -> Outcome:
    """joins what the host made of each piece of the source"""
    got = [results.get(p.id) for p in source.pieces]
    paths = [g for g in got if g is not None and g.kind == "path"]
    refused = sum(1 for p in source.pieces if p.id in refused_ids)
    left = sum(1 for g in got if g is None or g.kind != "path") - refused if source.dxftype in CURVE_TYPES else 0
    if not paths:
        return Outcome(source, None, source.closed, 0, refused, left)
    if not source.polyline:
        path = paths[0]
        if not path.points:
            return Outcome(source, None, path.closed, 0, refused, left, empty=True)
        return Outcome(source, [(x, y, 0.0) for x, y in path.points], path.closed, 1, refused, left)

    # A polyline: the nodes of its pieces one after the other. The last node
    # of a piece (at t = 1, to the precision of the parameter's steps) is
    # the next piece's start vertex, which that piece begins with; so it is
    # left out wherever a piece follows, and for a closed polyline also at
    # the end, where it is the first vertex. A piece that EXPL left
    # unchanged keeps its segment: its start vertex with its bulge.
    verts: List[Tuple[float, float, float]] = []
    n = len(source.pieces)
    for i, (piece, result, bulge) in enumerate(zip(source.pieces, got, source.bulges)):
        followed = i < n - 1 or source.closed
        if result is not None and result.kind == "path":
            nodes = result.points
            if followed and len(nodes) > 1:
                nodes = nodes[:-1]
            verts += [(x, y, 0.0) for x, y in nodes]
        else:
            v = piece.values
            start = (v[0], v[1]) if piece.kind == "line" else _arc_start(v)
            verts.append((start[0], start[1], bulge))
            if not followed:
                end = (v[2], v[3]) if piece.kind == "line" else _arc_end(v)
                verts.append((end[0], end[1], 0.0))
    return Outcome(source, verts, source.closed, len(paths), refused, left)


def _arc_start(v):
    cx, cy, r, start, _ = v
    a = math.radians(start)
    return (cx + r * math.cos(a), cy + r * math.sin(a))


def _arc_end(v):
    cx, cy, r, start, sweep = v
    a = math.radians(start + sweep)
    return (cx + r * math.cos(a), cy + r * math.sin(a))


def write_outcome(layout, outcome: Outcome):
    """puts the LWPOLYLINE of an exploded source where the source stood in
    the layout's order, and deletes the source; returns the new entity"""
    src = outcome.source.entity
    attribs = {k: src.dxf.get(k) for k in KEPT_ATTRIBS if src.dxf.hasattr(k)}
    poly = layout.add_lwpolyline([(x, y, 0, 0, b) for x, y, b in outcome.vertices], format="xyseb",
                                 close=outcome.closed, dxfattribs=attribs)
    entities = layout.entity_space.entities
    entities.remove(poly)
    entities.insert(entities.index(src), poly)
    layout.delete_entity(src)
    return poly
