"""DXF entities to the stand-in host's entities and back.

Reading: every modelspace entity of a kind the host knows becomes one or
more host entities (its pieces), each with an id of its own:

    LINE, ARC, CIRCLE          line, arc, circle
    ELLIPSE                    ellipse (full ones closed)
    SPLINE                     bezier, from ezdxf's Bezier decomposition
                               over the spline's domain
    LWPOLYLINE, POLYLINE       one line per straight segment, one arc per
                               bulged one (a cubic bezier for a nearly
                               straight one), in vertex order
    POINT, TEXT                point, text: EXPL cannot evaluate them

Entities of any other type, and curves that do not lie in a plane
parallel to the drawing's (a tilted arc, a 3D wireframe's line, a survey's
breakline whose points rise and fall), are kept as they are and reported,
never dropped. A curve at one height keeps it: its path lies at the same
elevation.

Entities on a layer that is off or frozen are not selected, as in a
drafting program: they stay as they are.

The host's reals are 32-bit: a drawing far from the origin (survey
coordinates) is handed over relative to a local origin near it and moved
back, so the nodes' precision depends on the drawing's size, not on where
it lies; an entity far from that origin too (the drawing spans a title
block at (0, 0) and a plan millions of units away) takes one of its own.

Writing back: the pieces of an entity that EXPL turned into paths become
one LWPOLYLINE (a 2D POLYLINE in an R12 drawing) that takes the entity's
place in the layout's order and in the draw order, with its layer, colour,
line type, line weight, thickness, widths, XDATA and extension dictionary,
closed where the path is, in the groups that held the entity; a hatch
whose boundary it was is no longer associative. An entity that EXPL left
unchanged is written back as it came. All of it in one pass over the
layout.
"""
import copy
import math
from array import array
from itertools import chain
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import numpy as np
from ezdxf.entities import dxfgfx
from ezdxf.lldxf import const
from ezdxf.lldxf.validator import is_valid_layer_name
from ezdxf.math import BSpline, Vec3, cubic_bezier_interpolation

from . import limits, output
from .drawfile import Entity, f32

# DXF types the front end reads; POINT and TEXT go to the host, which
# leaves them as they are
CURVE_TYPES = ("LINE", "ARC", "CIRCLE", "ELLIPSE", "SPLINE", "LWPOLYLINE", "POLYLINE")
READ_TYPES = CURVE_TYPES + ("POINT", "TEXT")

# graphic attributes that the LWPOLYLINE of an exploded entity takes over:
# every attribute all graphic entities share (but the layout it is in,
# model space), and the thickness
KEPT_ATTRIBS = ("layer", "color", "true_color", "color_name", "linetype", "lineweight", "ltscale", "transparency",
                "invisible", "shadow_mode", "material_handle", "visualstyle_handle", "plotstyle_enum",
                "plotstyle_handle", "thickness")

# why a curve out of the plane of the drawing is kept
NOT_IN_PLANE = "not in the drawing plane"
NOT_LEVEL = "not in a plane parallel to the drawing plane: points at different heights"

# polyline vertex flag: a control point of a spline-fit polyline's frame,
# which is not on the drawn curve
_SPLINE_FRAME_VERTEX = 16


@dataclass(slots=True)
class Source:
    """One DXF entity that went to the host, and the host entities it
    became. For a polyline, `pieces` are its segments in order and `spans`
    for each its start and end point in the drawing's own coordinates, its
    bulge (0 for a straight one) and its start and end width."""
    entity: object
    dxftype: str
    pieces: List[Entity]
    closed: bool = False
    polyline: bool = False
    spans: List[Tuple[Tuple[float, float], Tuple[float, float], float, float, float]] = \
        field(default_factory=list)
    const_width: float = 0.0
    note: str = ""
    elevation: float = 0.0  # the height of the plane it lies in, which its path keeps
    handle: str = ""  # the entity's handle, kept: the entity goes when it is exploded
    origin: Optional[Tuple[float, float]] = None  # its pieces' own origin, far from the drawing's


@dataclass(slots=True)
class Kept:
    """A DXF entity the front end keeps without reading it, and why."""
    entity: object
    dxftype: str
    reason: str


class Unreadable(ValueError):
    """why an entity cannot be read, as a sentence for the user"""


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


def _level(points) -> Optional[float]:
    """the height all the points lie at, or None when they rise and fall:
    equal to 1e-9 of the points' extent and height, as far as a double
    sees them"""
    points = [Vec3(p) for p in points]
    if not points:
        return 0.0
    zs = [p.z for p in points]
    size = max(max(abs(p.x) for p in points), max(abs(p.y) for p in points), max(map(abs, zs)), 1.0)
    if max(zs) - min(zs) > 1e-9 * size:
        return None
    return zs[0]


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


def _insert_knot(knots: List[float], points: List[Vec3], degree: int, t: float) -> None:
    """inserts the knot t once, in place, the curve unchanged (Boehm)"""
    k = max(i for i, u in enumerate(knots) if u <= t)  # knots[k] <= t < knots[k + 1]
    s = knots.count(t)  # the control points from k - s on stay, one place on
    new = []
    for i in range(k - degree + 1, k - s + 1):
        a = (t - knots[i]) / (knots[i + degree] - knots[i])
        new.append(points[i - 1] * (1 - a) + points[i] * a)
    points[k - degree + 1:k - s] = new
    knots.insert(k + 1, t)


def _clamped(tool) -> BSpline:
    """The non-rational B-spline as a clamped one over its domain: a
    B-spline is its curve only between the knots `degree` from either end,
    and an unclamped one (periodic, uniform) runs off it beyond them. Each
    end knot is inserted until it is `degree` times there, which splits off
    what lies outside."""
    p = tool.degree
    knots, points = list(tool.knots()), list(tool.control_points)
    lo, hi = knots[p], knots[len(points)]
    if not lo < hi:
        raise Unreadable("its knots span no curve (the two that bound it are equal)")
    for t in (lo, hi):
        for _ in range(p - knots.count(t)):
            _insert_knot(knots, points, p, t)
    first = knots.index(lo)
    last = len(knots) - 1 - knots[::-1].index(hi)
    knots = [lo] + knots[first:last + 1] + [hi]
    points = points[first - 1:first - 1 + len(knots) - p - 1]
    return BSpline(points, order=p + 1, knots=knots)


def _domain_params(tool, per_point: int = 16) -> List[float]:
    """evenly spaced parameters over the B-spline's domain, per_point for
    each control point"""
    knots = tool.knots()
    lo, hi = knots[tool.degree], knots[tool.count]
    n = per_point * tool.count
    return [lo + (hi - lo) * i / n for i in range(n + 1)]


def _snapped(knots: List[float]) -> List[float]:
    """The knot vector with knots equal within rounding made equal (to the
    value most of them have) and those zero within rounding made zero, to
    1e-9 of the knots' span: an exporter's -3.4e-13 for the first of four
    zeros made a clamped spline look unclamped, and clamping it again gave
    it a knot too many."""
    if len(knots) < 2 or not knots[-1] > knots[0]:
        return knots
    eps = 1e-9 * (knots[-1] - knots[0])
    knots = [0.0 if abs(k) <= eps else k for k in knots]
    out, i = [], 0
    while i < len(knots):
        j = i
        while j + 1 < len(knots) and knots[j + 1] - knots[i] <= eps:
            j += 1
        run = knots[i:j + 1]
        out += [max(run, key=run.count)] * len(run)
        i = j + 1
    return out


def _spline_tool(spline) -> BSpline:
    """the spline's B-spline, its knots equal or zero within rounding taken
    as such; Unreadable when its knots, weights and control points do not
    make one"""
    n, order = spline.control_point_count(), spline.dxf.degree + 1
    if n and spline.knot_count() != n + order:
        raise Unreadable(f"its {spline.knot_count()} knots do not fit its {n} control points of degree "
                         f"{order - 1}, which take {n + order}")
    weights = len(spline.weights)
    if n and weights not in (0, n):
        raise Unreadable(f"its {weights} weights do not fit its {n} control points")
    tool = spline.construction_tool()
    knots = list(tool.knots())
    snapped = _snapped(knots)
    if snapped != knots:
        tool = BSpline(tool.control_points, order=tool.order, knots=snapped,
                       weights=tool.weights() if tool.is_rational else None)
    return tool


def _spline(spline) -> Tuple[List[Tuple[float, float]], bool, str]:
    """control points of the spline's cubic pieces, whether it is closed,
    and a note when the pieces only approximate it"""
    tool = _spline_tool(spline)
    note = ""
    if not tool.is_rational and tool.degree <= 3:
        pieces = [_cubic(p) for p in (tool if tool.is_clamped else _clamped(tool)).bezier_decomposition()]
    else:
        # rational or of a higher degree: cubic pieces through its points
        # over its domain, as ezdxf fits them
        points = list(tool.points(_domain_params(tool)))
        pieces = [_cubic(b.control_points) for b in cubic_bezier_interpolation(points)]
        note = "approximated by cubic pieces"
    points = list(pieces[0])
    for piece in pieces[1:]:
        points += piece[1:]
    closed = math.dist(points[0], points[-1]) <= 1e-9 * max(1.0, *map(abs, points[0]))
    if closed:
        points[-1] = points[0]  # a closed bezier ends exactly at its start
    return points, closed, note


def _polyline_vertices(entity) -> Tuple[List[Tuple[float, float, float, float, float]], bool, float, Optional[str]]:
    """(x, y, bulge, start width, end width) of each vertex in the drawing
    plane, whether the polyline is closed, the height it lies at, or None
    and the reason it is not read"""
    if entity.dxftype() == "LWPOLYLINE":
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return [], False, 0.0, NOT_IN_PLANE
        ocs = entity.ocs()
        elevation = entity.dxf.elevation
        verts = []
        for x, y, sw, ew, b in entity.get_points("xyseb"):
            w = Vec3(ocs.to_wcs(Vec3(x, y, elevation)))
            verts.append((w.x, w.y, b * sign, sw, ew))
        return verts, entity.closed, Vec3(ocs.to_wcs(Vec3(0, 0, elevation))).z, None
    if entity.is_2d_polyline:
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return [], False, 0.0, NOT_IN_PLANE
        ocs = entity.ocs()
        verts = []
        # a vertex without widths of its own takes the polyline's; the
        # vertices lie at the polyline's elevation, whatever Z they hold
        elevation = Vec3(entity.dxf.elevation).z
        sw0, ew0 = entity.dxf.default_start_width, entity.dxf.default_end_width
        for v in entity.vertices:
            if v.dxf.flags & _SPLINE_FRAME_VERTEX:
                continue
            p = v.dxf.location
            w = Vec3(ocs.to_wcs(Vec3(p.x, p.y, elevation)))
            verts.append((w.x, w.y, v.dxf.bulge * sign, v.dxf.get("start_width", sw0), v.dxf.get("end_width", ew0)))
        return verts, entity.is_closed, Vec3(ocs.to_wcs(Vec3(0, 0, elevation))).z, None
    if entity.is_3d_polyline:
        points = [v.dxf.location for v in entity.vertices if not v.dxf.flags & _SPLINE_FRAME_VERTEX]
        z = _level(points)
        if z is None:
            return [], False, 0.0, NOT_LEVEL
        return [(p.x, p.y, 0.0, 0.0, 0.0) for p in points], entity.is_closed, z, None
    return [], False, 0.0, "a polyface or polygon mesh"


# a bulged segment of less than half a circle whose radius is more chords
# long than this goes to the host as a cubic Bezier, not as an arc
NEARLY_STRAIGHT = 16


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
    chord = math.hypot(dx, dy)
    if abs(bulge) < 1 and (1 + bulge * bulge) / (4 * abs(bulge)) > NEARLY_STRAIGHT:
        # Nearly straight (less than half a circle, a radius of more than
        # NEARLY_STRAIGHT chords): its centre lies so far off that no 32-bit real
        # holds it to within the arc's sagitta. The cubic Bezier of the arc
        # has its control points near the chord: its tangents turn by half
        # the sweep from the chord's direction at either end, its handles
        # are 4/3 tan(sweep / 4) radii long, tan(sweep / 4) being the bulge.
        half = 2 * math.atan(bulge)
        h = (1 + bulge * bulge) / 3  # in chords
        c, s = math.cos(half), math.sin(half)
        a = (p[0] + h * (dx * c + dy * s), p[1] + h * (dy * c - dx * s))
        b = (q[0] - h * (dx * c - dy * s), q[1] - h * (dy * c + dx * s))
        return Entity("bezier", ids.take(), layer, points=[(p[0], p[1]), a, b, (q[0], q[1])])
    k = (1 - bulge * bulge) / (4 * bulge)
    cx, cy = (p[0] + q[0]) / 2 - dy * k, (p[1] + q[1]) / 2 + dx * k
    radius = math.hypot(dx, dy) * (1 + bulge * bulge) / (4 * abs(bulge))
    start = math.degrees(math.atan2(p[1] - cy, p[0] - cx))
    sweep = math.degrees(4 * math.atan(bulge))  # signed: counter-clockwise is positive
    return Entity("arc", ids.take(), layer, [cx, cy, radius, start, sweep])


def read_entity(entity, ids: _Ids):
    """the Source an entity becomes, or the reason it is kept unread"""
    t = entity.dxftype()
    if t not in READ_TYPES:
        # not every type has a layer (ACAD_TABLE in model space has none)
        return "a type EXPL does not read"
    layer = entity.dxf.layer
    if t == "LINE":
        s, e = entity.dxf.start, entity.dxf.end
        z = _level([s, e])
        if z is None:
            return NOT_LEVEL
        return Source(entity, t, [Entity("line", ids.take(), layer, [s.x, s.y, e.x, e.y])], elevation=z)
    if t in ("ARC", "CIRCLE"):
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return NOT_IN_PLANE
        c = Vec3(entity.ocs().to_wcs(Vec3(entity.dxf.center)))
        r = entity.dxf.radius
        if t == "CIRCLE":
            return Source(entity, t, [Entity("circle", ids.take(), layer, [c.x, c.y, r])], closed=True,
                          elevation=c.z)
        start = entity.dxf.start_angle
        sweep = (entity.dxf.end_angle - start) % 360.0 or 360.0
        if sign < 0:  # seen from the other side: mirrored in x, running clockwise
            start, sweep = 180.0 - start, -sweep
        return Source(entity, t, [Entity("arc", ids.take(), layer, [c.x, c.y, r, start, sweep])], elevation=c.z)
    if t == "ELLIPSE":
        sign = _flat(entity.dxf.extrusion)
        if sign is None:
            return NOT_IN_PLANE
        c, m = entity.dxf.center, entity.dxf.major_axis
        if abs(Vec3(m).dot(Vec3(entity.dxf.extrusion).normalize())) > 1e-9 * Vec3(m).magnitude:
            # the major axis leaves the plane its extrusion names: tilted
            return NOT_IN_PLANE
        start = entity.dxf.start_param
        span = (entity.dxf.end_param - start) % math.tau
        closed = span < 1e-12 or math.tau - span < 1e-12
        end = start + (math.tau if closed else span)
        if sign < 0:  # the minor axis points the other way: the same curve at -t
            start, end = -start, -end
        e = Entity("ellipse", ids.take(), layer, [c.x, c.y, m.x, m.y, entity.dxf.ratio, start, end])
        return Source(entity, t, [e], closed=closed, elevation=c.z)
    if t == "SPLINE":
        # its curve lies in the plane of its control points (and of its
        # fit points, where it has none yet)
        z = _level(list(entity.control_points) or list(entity.fit_points))
        if z is None:
            return NOT_LEVEL
        points, closed, note = _spline(entity)
        return Source(entity, t, [Entity("bezier", ids.take(), layer, points=points, closed=closed)],
                      closed=closed, note=note, elevation=z)
    if t in ("LWPOLYLINE", "POLYLINE"):
        verts, closed, z, why = _polyline_vertices(entity)
        if why:
            return why
        n = len(verts)
        segments = [(verts[i], verts[i + 1]) for i in range(n - 1)]
        if closed and n > 1:
            segments.append((verts[-1], verts[0]))
        src = Source(entity, t, [], closed=closed, polyline=True, elevation=z)
        if t == "LWPOLYLINE":
            src.const_width = entity.dxf.const_width
        for p, q in segments:
            piece = _segment(ids, layer, p, q, p[2])
            if piece is not None:
                src.pieces.append(piece)
                src.spans.append(((p[0], p[1]), (q[0], q[1]), p[2], p[3], p[4]))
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


def _layer_state(doc, name: str) -> str:
    """why entities on this layer are not selected: "off", "frozen" or ''"""
    layer = doc.layers.get(name) if doc is not None and doc.layers.has_entry(name) else None
    if layer is None:
        return ""
    if layer.is_frozen():
        return "frozen"
    if layer.is_off():
        return "off"
    return ""


def _fits(piece: Entity) -> bool:
    """whether every value of the piece is a finite 32-bit real"""
    values = list(piece.values) + np.ravel(piece.points).tolist()
    # a value beyond the largest float32 becomes infinite here
    return all(map(math.isfinite, array("f", values).tolist()))


# An entity farther from the drawing's local origin than this many times
# its size takes an origin of its own: its nodes would otherwise hold
# coordinates to no better than 6e-5 of its size.
FAR_FROM_ORIGIN = 1000.0


def _origin_for(pieces: List[Entity], base: Tuple[float, float], far: float = 4.0) -> Tuple[float, float]:
    """`base` for pieces that lie around it or near it (no farther than
    `far` times their size), else the middle of their extents, rounded to
    whole units. The host's 32-bit reals then hold each coordinate to about
    6e-8 of their size, wherever they lie."""
    x0 = y0 = math.inf
    x1 = y1 = -math.inf
    for p in pieces:  # the bounds as they go: no list of every point
        for x, y, r in _extent_points(p):
            x0, x1 = min(x0, x - r), max(x1, x + r)
            y0, y1 = min(y0, y - r), max(y1, y + r)
    if x0 > x1:
        return base
    size = max(x1 - x0, y1 - y0)
    cx, cy = (x1 + x0) / 2, (y1 + y0) / 2
    if max(abs(cx - base[0]), abs(cy - base[1])) <= max(size, 1.0) * far:
        return base
    return (float(round(cx)), float(round(cy)))


def local_origin(pieces: List[Entity]) -> Tuple[float, float]:
    """The point the drawing is handed to the host relative to: (0, 0) for
    a drawing that lies around the origin or near it, else the middle of
    its extents."""
    return _origin_for(pieces, (0.0, 0.0))


def _extent_points(piece: Entity):
    """(x, y, reach) of points that bound the piece"""
    v = piece.values
    if piece.kind == "line":
        return [(v[0], v[1], 0.0), (v[2], v[3], 0.0)]
    if piece.kind in ("arc", "circle"):
        return [(v[0], v[1], abs(v[2]))]
    if piece.kind == "ellipse":
        return [(v[0], v[1], math.hypot(v[2], v[3]))]
    if piece.kind in ("bezier", "path"):
        return [(x, y, 0.0) for x, y in piece.points.tolist()] if len(piece.points) else []
    return [(v[0], v[1], 0.0)]


def shift(piece: Entity, dx: float, dy: float) -> None:
    """moves the piece by (dx, dy): its points, never its angles or axes"""
    if piece.kind in ("bezier", "path"):
        if len(piece.points):
            piece.points = np.asarray(piece.points, dtype=np.float64) + (dx, dy)
        return
    v = piece.values
    v[0] += dx
    v[1] += dy
    if piece.kind == "line":
        v[2] += dx
        v[3] += dy


def read_layout(layout, keep: Optional[Dict[int, str]] = None) -> Tuple[List[Source], List[Kept], Tuple[float, float]]:
    """the sources and the kept entities of a layout, in drawing order, and
    the local origin the sources' pieces are given relative to; the
    entities in `keep` (by id, with the reason) are kept as they came"""
    ids = _Ids()
    doc = layout.doc
    layers: Dict[str, str] = {}
    got_all = []
    for entity in layout:
        if keep and id(entity) in keep:
            got_all.append((entity, keep[id(entity)]))
            continue
        try:
            got = read_entity(entity, ids)
            if isinstance(got, Source):
                name = entity.dxf.layer
                if name not in layers:
                    layers[name] = _layer_state(doc, name)
                if layers[name]:
                    got = f"on a layer that is {layers[name]}: not selected"
                elif (got.dxftype in CURVE_TYPES and doc is not None and doc.dxfversion <= "AC1009"
                      and not is_valid_layer_name(name)):
                    # ezdxf reads no 2D POLYLINE on such a layer, the path of
                    # it in R12: the output would not read back
                    got = f"its layer's name '{name}' holds a character ezdxf reads no R12 path on"
                elif not all(_fits(p) for p in got.pieces):
                    got = "its values do not fit the host's 32-bit reals"
                elif any(len(p.points) > limits.MAX_HOST_POINTS for p in got.pieces):
                    most = max(len(p.points) for p in got.pieces)
                    got = f"it would be a host entity of {most} points, more than the {limits.MAX_HOST_POINTS} one holds"
        except Unreadable as err:
            got = f"cannot be read: {err}"
        except OverflowError:
            got = "its values do not fit the host's 32-bit reals"
        except (ValueError, ZeroDivisionError, TypeError, IndexError, AttributeError) as err:
            got = cannot_read(entity, err)
        got_all.append((entity, got))
    origin = local_origin([p for _, g in got_all if isinstance(g, Source) for p in g.pieces])
    sources, kept = [], []
    for entity, got in got_all:
        if isinstance(got, Source):
            got.handle = entity.dxf.handle
            # an entity far from the others (a plan at survey coordinates
            # beside a title block at (0, 0)) takes an origin of its own
            own = _origin_for(got.pieces, origin, FAR_FROM_ORIGIN)
            if own != origin:
                got.origin = own
            for piece in got.pieces:
                shift(piece, -own[0], -own[1])
            if not all(_fits(p) for p in got.pieces):  # the shift has made a value too large
                got = "its values do not fit the host's 32-bit reals"
        if isinstance(got, Source):
            sources.append(got)
        else:
            kept.append(Kept(entity, entity.dxftype(), got))
    return sources, kept, origin


@dataclass(slots=True)
class Outcome:
    """What EXPL made of one source: `vertices` of its path in the drawing's
    own coordinates, five reals a vertex (x, y, start width, end width,
    bulge, the layout of ezdxf's LWPOLYLINE point array, which takes it as
    it is), or None when it stays as it came; `converted`, `refused` and
    `left` count its pieces (left: unconverted without a warning;
    restored: put back after its point sampling failed)."""
    source: Source
    vertices: Optional[array]
    closed: bool
    converted: int
    refused: int
    left: int = 0
    restored: int = 0
    empty: bool = False  # a path without nodes: nothing to write

    @property
    def nodes(self) -> int:
        return len(self.vertices) // 5 if self.vertices is not None else 0

    def vertex_rows(self) -> List[Tuple[float, float, float, float, float]]:
        v = self.vertices
        return list(zip(v[0::5], v[1::5], v[2::5], v[3::5], v[4::5]))


def _widths(nodes: np.ndarray, ws: float, we: float) -> np.ndarray:
    """the start and end width of each chord between the nodes (n x 2),
    varying from ws to we along the segment by the length the chords cover"""
    if ws == we:
        return np.full((max(len(nodes) - 1, 0), 2), (ws, we), dtype=np.float64)
    done = np.concatenate(([0.0], np.cumsum(np.hypot(*np.diff(nodes, axis=0).T))))
    total = done[-1] or 1.0
    along = ws + (we - ws) * done / total
    return np.column_stack((along[:-1], along[1:]))


def _packed(rows: np.ndarray) -> array:
    out = array("d")
    out.frombytes(np.ascontiguousarray(rows, dtype=np.float64).tobytes())
    return out


def _nodes(result, ox: float, oy: float) -> np.ndarray:
    """the nodes of a host path (n x 2), moved back from the origin"""
    return np.asarray(result.points, dtype=np.float64).reshape(-1, 2) + (ox, oy)


def outcome_of(source: Source, results: Dict[int, Entity], refused_ids: set,
               origin: Tuple[float, float] = (0.0, 0.0), restored_ids: frozenset = frozenset()) -> Outcome:
    """joins what the host made of each piece of the source, moved back
    from the local origin (the source's own, where it has one)"""
    ox, oy = source.origin or origin
    got = [results.get(p.id) for p in source.pieces]
    paths = [g for g in got if g is not None and g.kind == "path"]
    refused = sum(1 for p in source.pieces if p.id in refused_ids)
    restored = sum(1 for p in source.pieces if p.id in restored_ids)
    left = (sum(1 for g in got if g is None or g.kind != "path") - refused - restored
            if source.dxftype in CURVE_TYPES else 0)
    if not paths:
        return Outcome(source, None, source.closed, 0, refused, left, restored)
    if not source.polyline:
        path = paths[0]
        if not len(path.points):
            return Outcome(source, None, path.closed, 0, refused, left, restored, empty=True)
        nodes = _nodes(path, ox, oy)
        rows = np.zeros((len(nodes), 5))
        rows[:, :2] = nodes
        return Outcome(source, _packed(rows), path.closed, 1, refused, left, restored)

    # A polyline: the nodes of its pieces one after the other. The last node
    # of a piece (at t = 1, to the precision of the parameter's steps) is
    # the next piece's start vertex, which that piece begins with; so it is
    # left out wherever a piece follows, and for a closed polyline also at
    # the end, where it is the first vertex. A piece that EXPL left
    # unchanged keeps its segment: its start vertex with its bulge and
    # widths. The chords of an exploded segment take its widths, varying
    # along it as the segment's did.
    blocks = []
    n = len(source.pieces)
    for i, (result, span) in enumerate(zip(got, source.spans)):
        start, end, bulge, ws, we = span
        followed = i < n - 1 or source.closed
        if result is not None and result.kind == "path":
            nodes = _nodes(result, ox, oy)
            rows = np.zeros((len(nodes), 5))
            rows[:, :2] = nodes
            rows[:len(nodes) - 1, 2:4] = _widths(nodes, ws, we)
            blocks.append(rows[:-1] if followed and len(nodes) > 1 else rows)
        else:
            blocks.append(np.array([(start[0], start[1], ws, we, bulge)]))
            if not followed:
                blocks.append(np.array([(end[0], end[1], 0.0, 0.0, 0.0)]))
    return Outcome(source, _packed(np.concatenate(blocks)), source.closed, len(paths), refused, left, restored)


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


def _new_path(layout, outcome: Outcome, r12: bool):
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


def write_outcomes(layout, outcomes: List[Outcome]) -> List[object]:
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


# nested block references deeper than this are left as they are
MAX_BLOCK_DEPTH = 16


class Unplaceable(Exception):
    """a block reference whose content ezdxf cannot place, and why"""


def _counted(types: List[str]) -> str:
    """'a 3DSOLID', '2 3DSOLIDs and a REGION'"""
    names = sorted(set(types))
    said = [f"{types.count(t)} {t}s" if types.count(t) > 1 else f"a {t}" for t in names]
    return said[0] if len(said) == 1 else ", ".join(said[:-1]) + " and " + said[-1]


def _content(insert) -> list:
    """the virtual entities an INSERT stands for, its attributes as texts;
    Unplaceable when ezdxf cannot place some of them (a 3DSOLID, which it
    cannot copy), which it would otherwise leave out without a word"""
    from ezdxf.explode import attrib_to_text, virtual_block_reference_entities
    parts = []
    skipped: Dict[str, List[str]] = {}  # what ezdxf cannot do: the types it could not do it to
    if insert.block() is None:
        raise Unplaceable(f"the drawing does not define its block {insert.dxf.name}")

    def skip(entity, why):
        what = ("copy" if "copyable" in why else "move, scale or turn" if "transformable" in why
                else "scale unevenly" if "non-uniform" in why else "place")
        skipped.setdefault(what, []).append(entity.dxftype())

    for single in insert.multi_insert() if insert.mcount > 1 else [insert]:
        parts += virtual_block_reference_entities(single, skipped_entity_callback=skip)
        parts += [attrib_to_text(a) for a in single.attribs]
    if skipped:
        said = [f"{_counted(types)}, which ezdxf cannot {what}" for what, types in skipped.items()]
        raise Unplaceable(f"block {insert.dxf.name} holds " + "; and ".join(said))
    return parts


def _whole_content(insert, depth: int, selected, found: Dict[int, list]) -> list:
    """the content of the INSERT, once every block reference in it that
    will be replaced in turn (`selected`, `depth` levels down) is known to
    be placeable too, their contents kept in `found` for then; Unplaceable
    or ezdxf's error otherwise, so that a reference stays whole or goes
    whole"""
    parts = _content(insert)
    if depth > 1:
        for e in parts:
            if e.dxftype() == "INSERT" and selected(e):
                try:
                    found[id(e)] = _whole_content(e, depth - 1, selected, found)
                except Unplaceable as err:
                    raise Unplaceable(f"in block {insert.dxf.name}, {err}") from None
    return parts


def content_size(insert, sizes: Dict[str, int], depth: int = 0) -> int:
    """how many entities the INSERT stands for, its nested references'
    content counted in their place, its attributes too; `sizes` holds the
    count of each block's content once it is known"""
    name = insert.dxf.name
    if name not in sizes:
        sizes[name] = 0  # a block that holds a reference to itself counts it as empty
        block = insert.doc.blocks.get(name) if insert.doc is not None else None
        sizes[name] = sum(content_size(e, sizes, depth + 1) if e.dxftype() == "INSERT" and depth < MAX_BLOCK_DEPTH
                          else 1 for e in block or ())
    return max(1, insert.mcount) * (sizes[name] + len(insert.attribs))


def _content_in_draw_order(layout, replaced) -> None:
    """the content of each replaced INSERT takes its place in the draw
    order (SORTENTSTABLE), and the INSERT's entry goes"""
    order = dict(layout.get_redraw_order())
    if not any(insert.dxf.handle in order for insert, _ in replaced):
        return
    for insert, parts in replaced:
        sort = order.pop(insert.dxf.handle, None)
        if sort is not None:
            order.update((e.dxf.handle, sort) for e in parts)
    layout.set_redraw_order(order)


def _content_in_groups(doc, replaced) -> None:
    """each group that held a replaced INSERT holds its content in the
    INSERT's place among its members, as it holds the path of an exploded
    entity"""
    parts_of = {insert.dxf.handle: parts for insert, parts in replaced}
    for group in doc.groups.groups() if doc.groups is not None else ():
        members = list(group)
        if not any(e.dxf.handle in parts_of for e in members):
            continue
        group.set_data([part for e in members for part in parts_of.get(e.dxf.handle, [e])])
        for e in members:
            for part in parts_of.get(e.dxf.handle, ()):
                part.append_reactor_handle(group.dxf.handle)


def explode_inserts(layout) -> Tuple[int, List[Tuple[object, str]]]:
    """Replaces every block reference of the layout by its content, as a
    CAD explode command does, nested ones too, each entity at the place of
    the INSERT in the layout's order, in the draw order and in the groups
    that held it; attached attributes become texts.
    An INSERT on a layer that is off or frozen is not selected. Returns
    how many INSERTs were replaced, and those left as they are because
    their content cannot be worked out, with the reason; one pass over
    the layout per level of nesting."""
    replaced = 0
    states: Dict[str, str] = {}
    left: Dict[int, Tuple[object, str]] = {}
    found: Dict[int, list] = {}  # the content of nested references, worked out with the reference that held them

    def selected(e) -> bool:
        if e.dxf.layer not in states:
            states[e.dxf.layer] = _layer_state(layout.doc, e.dxf.layer)
        return not states[e.dxf.layer]

    sizes: Dict[str, int] = {}
    room = limits.MAX_EXPANDED
    for level in range(MAX_BLOCK_DEPTH):
        space = layout.entity_space.entities
        # (the audit's removals are still in the space, destroyed)
        inserts = [e for e in space if e.is_alive and e.dxftype() == "INSERT" and id(e) not in left]
        content = {}
        for insert in inserts:
            output.stop_point()
            if not selected(insert):
                continue
            got = found.pop(id(insert), None)
            if got is not None:
                content[id(insert)] = got
                continue
            if level == 0:
                # the references of the layout itself are counted whole,
                # nested content too: those inside them come in later passes
                size = content_size(insert, sizes)
                if size > room:
                    left[id(insert)] = (insert, f"it stands for {size} entities, more than the "
                                                f"{limits.MAX_EXPANDED} that --blocks puts in a drawing's place")
                    continue
                room -= size
            try:
                content[id(insert)] = _whole_content(insert, MAX_BLOCK_DEPTH - level, selected, found)
            except Unplaceable as err:
                left[id(insert)] = (insert, str(err))
            except Exception as err:  # a degenerate transformation, a block ezdxf cannot place
                flat = [a for a in ("xscale", "yscale", "zscale") if insert.dxf.get(a, 1) == 0]
                left[id(insert)] = (insert, f"its {flat[0][0].upper()} scale is 0, which leaves its content no size"
                                    if flat else f"ezdxf cannot place it ({read_message(err)})")
        if not content:
            break
        for parts in content.values():
            for e in parts:
                layout.add_entity(e)
                if e.dxftype() == "DIMENSION":
                    e.render()
        added = {id(e) for parts in content.values() for e in parts}
        rebuilt = []
        for e in space:
            if id(e) in content:
                rebuilt += content[id(e)]
            elif id(e) not in added:
                rebuilt.append(e)
        space[:] = rebuilt
        done = [(insert, content[id(insert)]) for insert in inserts if id(insert) in content]
        _content_in_draw_order(layout, done)
        _content_in_groups(layout.doc, done)
        for insert in inserts:
            if id(insert) in content:
                insert.destroy()
        replaced += len(content)
    return replaced, list(left.values())


def cannot_read(entity, err) -> str:
    """why an entity whose geometry ezdxf cannot work out is kept, as a
    sentence, with ezdxf's own words for a report"""
    what = ("its knots, weights and control points do not make a spline" if entity.dxftype() == "SPLINE"
            else "its geometry cannot be worked out")
    said = read_message(err)
    return f"cannot be read: {what} (ezdxf: {said})" if said != type(err).__name__ else f"cannot be read: {what}"


def read_message(err) -> str:
    return " ".join(str(err).split()) or type(err).__name__
