"""The drawing into the stand-in host's entities: what EXPL is handed. It
takes the model space as read (its block references replaced, with
--blocks) and the entities the audit would have deleted, which it keeps;
it gives the sources (each entity handed over, with its pieces), the
entities kept as they came, and the drawing files the host reads, in
chunks.

Every modelspace entity of a kind the host knows becomes one or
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
"""
import bisect
import itertools
import math
import os
from array import array
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np
from ezdxf.lldxf.validator import is_valid_layer_name
from ezdxf.math import BSpline, Vec3, cubic_bezier_interpolation

from . import drawfile, limits
from .drawfile import Entity, f32
from .read import layer_state, message

# DXF types the front end reads; POINT and TEXT go to the host, which
# leaves them as they are
CURVE_TYPES = ("LINE", "ARC", "CIRCLE", "ELLIPSE", "SPLINE", "LWPOLYLINE", "POLYLINE")
READ_TYPES = CURVE_TYPES + ("POINT", "TEXT")

# why a curve out of the plane of the drawing is kept
NOT_IN_PLANE = "not in the drawing plane"
NOT_LEVEL = "not in a plane parallel to the drawing plane: points at different heights"

# polyline vertex flag: a control point of a spline-fit polyline's frame,
# which is not on the drawn curve
_SPLINE_FRAME_VERTEX = 16


# the reals of a polyline segment's span
SPAN = 7


@dataclass(slots=True)
class Source:
    """One DXF entity that went to the host, and the host entities it
    became. For a polyline, `pieces` are its segments in order and `spans`
    for each seven reals (SPAN of them): its start and end point in the
    drawing's own coordinates (x, y, x, y), its bulge (0 for a straight
    one) and its start and end width, packed (a drawing's polylines have
    millions of segments)."""
    entity: object
    dxftype: str
    pieces: List[Entity]
    closed: bool = False
    polyline: bool = False
    spans: Sequence[float] = ()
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


# the extrusion of nearly every entity: the drawing plane's normal, for
# which ezdxf's object coordinates are the drawing's own
_UP = (0.0, 0.0, 1.0)


def _xyz(v) -> Tuple[float, float, float]:
    return v.xyz if type(v) is Vec3 else Vec3(v).xyz


def _flat(extrusion) -> Optional[float]:
    """+1 or -1 when the extrusion is the drawing plane's normal (either
    way), else None: such an entity does not lie in the plane."""
    if _xyz(extrusion) == _UP:
        return 1.0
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
    return _level_xyz([c for p in points for c in _xyz(p)])


def _level_xyz(flat) -> Optional[float]:
    """_level of points given as x, y, z, x, y, z, ... (a list, or the
    array ezdxf keeps a spline's points in)"""
    if not len(flat):
        return 0.0
    zs = flat[2::3]
    size = max(max(map(abs, flat[0::3])), max(map(abs, flat[1::3])), max(map(abs, zs)), 1.0)
    if max(zs) - min(zs) > 1e-9 * size:
        return None
    return zs[0]


def _same_point(p, q) -> bool:
    """two points equal as the host's 32-bit reals see them"""
    return f32(p[0]) == f32(q[0]) and f32(p[1]) == f32(q[1])


def _cubic(points) -> List[Tuple[float, float]]:
    """the four control points of a Bezier piece of degree 1 to 3, raised to
    degree 3 exactly"""
    if len(points) == 4:
        return [_xy(v) for v in points]
    p = [Vec3(v) for v in points]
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
    if all(b == a or b - a > eps for a, b in zip(knots, knots[1:])) and not any(
            0.0 < abs(k) <= eps for k in knots):
        return knots  # nothing within rounding of another knot or of zero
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
        pieces = _bezier_decomposition(tool if tool.is_clamped else _clamped(tool))
        if tool.degree < 3:
            pieces = [_cubic(p) for p in pieces]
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


def _bezier_decomposition(tool) -> List[list]:
    """The control points of the Bezier pieces of a clamped non-rational
    B-spline ("The NURBS Book", algorithm A5.6), each as (x, y): the
    values ezdxf's bezier_decomposition gives, step by step the same
    arithmetic, without a Vec3 for each point of each step (and without
    the z, which no piece handed over keeps)."""
    p = tool.degree
    knots = tool.knots()
    control_points = [(v.x, v.y) for v in tool.control_points]
    n = len(control_points) - 1
    alphas = [0.0] * len(knots)
    m = n + p + 1
    a, b = p, p + 1
    bezier_points = control_points[0:p + 1]
    pieces = []
    isclose = math.isclose
    while b < m:
        next_points = [(0.0, 0.0)] * (p + 1)
        i = b
        while b < m and isclose(knots[b + 1], knots[b]):
            b += 1
        mult = b - i + 1
        if mult < p:
            numer = knots[b] - knots[a]
            for j in range(p, mult, -1):
                alphas[j - mult - 1] = numer / (knots[a + j] - knots[a])
            r = p - mult
            for j in range(1, r + 1):
                save = r - j
                s = mult + j
                for k in range(p, s - 1, -1):
                    alpha = alphas[k - s]
                    beta = 1.0 - alpha
                    (x1, y1), (x0, y0) = bezier_points[k], bezier_points[k - 1]
                    bezier_points[k] = (x1 * alpha + x0 * beta, y1 * alpha + y0 * beta)
                if b < m:
                    next_points[save] = bezier_points[p]
        pieces.append(bezier_points)
        if b < m:
            for i in range(p - mult, p + 1):
                next_points[i] = control_points[b - p + i]
            a = b
            b += 1
            bezier_points = next_points
    return pieces


def _polyline_vertices(entity) -> Tuple[List[Tuple[float, float, float, float, float]], bool, float, Optional[str]]:
    """(x, y, bulge, start width, end width) of each vertex in the drawing
    plane, whether the polyline is closed, the height it lies at, or None
    and the reason it is not read"""
    if entity.dxftype() == "LWPOLYLINE":
        extrusion = entity.dxf.extrusion
        sign = _flat(extrusion)
        if sign is None:
            return [], False, 0.0, NOT_IN_PLANE
        elevation = entity.dxf.elevation
        ocs = None if _xyz(extrusion) == _UP else entity.ocs()
        if ocs is None or not ocs.transform:  # the drawing's own coordinates, at the elevation
            v = entity.lwpoints.values
            verts = list(zip(v[0::5], v[1::5], [b * sign for b in v[4::5]], v[2::5], v[3::5]))
            return verts, entity.closed, float(elevation), None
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
    if _same_point(p, q):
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
        z = _level_xyz(_xyz(s) + _xyz(e))
        if z is None:
            return NOT_LEVEL
        return Source(entity, t, [Entity("line", ids.take(), layer, [s.x, s.y, e.x, e.y])], elevation=z)
    if t in ("ARC", "CIRCLE"):
        extrusion = entity.dxf.extrusion
        sign = _flat(extrusion)
        if sign is None:
            return NOT_IN_PLANE
        c = entity.dxf.center
        # the drawing's own coordinates where the extrusion is its normal
        if _xyz(extrusion) != _UP or type(c) is not Vec3:
            c = Vec3(entity.ocs().to_wcs(Vec3(c)))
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
        z = _level_xyz(entity.control_points.values or entity.fit_points.values)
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
        src = Source(entity, t, [], closed=closed, polyline=True, spans=array("d"), elevation=z)
        if t == "LWPOLYLINE":
            src.const_width = entity.dxf.const_width
        for p, q in segments:
            piece = _segment(ids, layer, p, q, p[2])
            if piece is not None:
                src.pieces.append(piece)
                src.spans.extend((p[0], p[1], q[0], q[1], p[2], p[3], p[4]))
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


def _fits(piece: Entity) -> bool:
    """whether every value of the piece is a finite 32-bit real"""
    return bool(_fitting([[piece]])[0])


# the bounds of a piece by its kind: from its first two values with a
# reach of none, of its third (radius) or of its axis (ellipse); from both
# ends (line); from its points (bezier, path)
_BOUNDS_BY = {"point": 0, "text": 0, "arc": 1, "circle": 1, "ellipse": 2, "line": 3, "bezier": 4, "path": 4}


class _Gathered:
    """The values and points of every piece of a list of pieces' lists,
    packed: one array of the fixed values, one of the points, and for each
    piece where its values start, how many points it has and how its
    bounds are found. A whole drawing's pieces are checked and bounded
    at once from these, not one Python float at a time."""

    def __init__(self, groups):
        values, starts, points, npoints, kinds, counts = array("d"), array("q"), [], array("q"), bytearray(), array("q")
        by = _BOUNDS_BY
        for pieces in groups:
            counts.append(len(pieces))
            for p in pieces:
                starts.append(len(values))
                values.extend(p.values)
                kinds.append(by.get(p.kind, 0))
                n = len(p.points)
                npoints.append(n)
                if n:
                    points.append(p.points)
        self.values = np.frombuffer(values, dtype=np.float64) if len(values) else np.zeros(0)
        self.starts = np.frombuffer(starts, dtype=np.int64) if len(starts) else np.zeros(0, dtype=np.int64)
        self.points = (np.concatenate(points).astype(np.float64, copy=False).reshape(-1, 2) if points
                       else np.zeros((0, 2)))
        self.npoints = np.frombuffer(npoints, dtype=np.int64) if len(npoints) else np.zeros(0, dtype=np.int64)
        self.kinds = np.frombuffer(bytes(kinds), dtype=np.uint8)
        self.counts = np.frombuffer(counts, dtype=np.int64) if len(counts) else np.zeros(0, dtype=np.int64)
        self.nvalues = np.diff(np.append(self.starts, len(self.values)))

    def fitting(self) -> np.ndarray:
        """for each group, whether every value of its pieces is a finite
        32-bit real (a value beyond the largest float32 becomes infinite as
        one)"""
        pieces = len(self.starts)
        with np.errstate(over="ignore", invalid="ignore"):
            bad_values = ~np.isfinite(self.values.astype(np.float32))
            bad_points = ~np.isfinite(self.points.astype(np.float32)).all(axis=1)
        bad = np.zeros(pieces, dtype=bool)
        if bad_values.any():
            bad[np.repeat(np.arange(pieces), self.nvalues)[bad_values]] = True
        if bad_points.any():
            bad[np.repeat(np.arange(pieces), self.npoints)[bad_points]] = True
        group_of = np.repeat(np.arange(len(self.counts)), self.counts)
        return np.bincount(group_of[bad], minlength=len(self.counts)) == 0

    def bounds(self) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """(x0, y0, x1, y1) of each piece: x - reach and x + reach of the
        points that bound it, inf and -inf for
        a piece without any"""
        n = len(self.starts)
        v, s, k = self.values, self.starts, self.kinds
        x0 = np.full(n, np.inf)
        y0 = np.full(n, np.inf)
        x1 = np.full(n, -np.inf)
        y1 = np.full(n, -np.inf)
        centred = np.flatnonzero(k <= 2)
        if len(centred):
            x, y = v[s[centred]], v[s[centred] + 1]
            reach = np.zeros(len(centred))
            round_ = k[centred] == 1
            reach[round_] = np.abs(v[s[centred[round_]] + 2])
            oval = np.flatnonzero(k[centred] == 2)
            if len(oval):
                at = s[centred[oval]]
                # math.hypot, as the piece by piece bounds take it
                reach[oval] = list(map(math.hypot, v[at + 2].tolist(), v[at + 3].tolist()))
            x0[centred], x1[centred] = x - reach, x + reach
            y0[centred], y1[centred] = y - reach, y + reach
        lines = np.flatnonzero(k == 3)
        if len(lines):
            at = s[lines]
            x0[lines] = np.minimum(v[at], v[at + 2])
            x1[lines] = np.maximum(v[at], v[at + 2])
            y0[lines] = np.minimum(v[at + 1], v[at + 3])
            y1[lines] = np.maximum(v[at + 1], v[at + 3])
        with_points = np.flatnonzero(self.npoints > 0)
        if len(with_points):
            first = np.concatenate(([0], np.cumsum(self.npoints[with_points])[:-1]))
            px, py = self.points[:, 0], self.points[:, 1]
            x0[with_points] = np.minimum.reduceat(px, first)
            x1[with_points] = np.maximum.reduceat(px, first)
            y0[with_points] = np.minimum.reduceat(py, first)
            y1[with_points] = np.maximum.reduceat(py, first)
        return x0, y0, x1, y1


def _fitting(groups) -> np.ndarray:
    """for each list of pieces, whether every value of its pieces is a
    finite 32-bit real"""
    return _Gathered(groups).fitting()


# An entity farther from the drawing's local origin than this many times
# its size takes an origin of its own: its nodes would otherwise hold
# coordinates to no better than 6e-5 of its size.
FAR_FROM_ORIGIN = 1000.0


def _decide(x0, y0, x1, y1, base: Tuple[float, float], far: float):
    """for bounds (arrays, one entry each), None where `base` serves (they
    lie around it or near it, no farther than `far` times their size, or
    have no bounds), else the middle of the bounds rounded to whole units"""
    x0, y0, x1, y1 = map(np.asarray, (x0, y0, x1, y1))
    with np.errstate(invalid="ignore", over="ignore"):
        size = np.maximum(x1 - x0, y1 - y0)
        cx, cy = (x1 + x0) / 2, (y1 + y0) / 2
        near = np.maximum(np.abs(cx - base[0]), np.abs(cy - base[1])) <= np.maximum(size, 1.0) * far
    own = ~(near | (x0 > x1))
    return [(float(round(float(cx[i]))), float(round(float(cy[i])))) if own[i] else None
            for i in range(len(own))] if own.any() else [None] * len(own)


def _origin_for(pieces: List[Entity], base: Tuple[float, float], far: float = 4.0) -> Tuple[float, float]:
    """`base` for pieces that lie around it or near it (no farther than
    `far` times their size), else the middle of their extents, rounded to
    whole units. The host's 32-bit reals then hold each coordinate to about
    6e-8 of their size, wherever they lie."""
    if not pieces:
        return base
    x0, y0, x1, y1 = _Gathered([pieces]).bounds()
    own = _decide([x0.min()], [y0.min()], [x1.max()], [y1.max()], base, far)[0]
    return base if own is None else own


def local_origin(pieces: List[Entity]) -> Tuple[float, float]:
    """The point the drawing is handed to the host relative to: (0, 0) for
    a drawing that lies around the origin or near it, else the middle of
    its extents."""
    return _origin_for(pieces, (0.0, 0.0))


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


# the sources whose pieces are checked and bounded together: a block's
# packed copy of their values stays small beside the drawing
_BLOCK = 20_000

NOT_32_BIT = "its values do not fit the host's 32-bit reals"


def _group_bounds(gathered: _Gathered) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """(x0, y0, x1, y1) of each group of pieces, from its pieces' bounds;
    inf and -inf for a group without pieces"""
    counts = gathered.counts
    first = np.concatenate(([0], np.cumsum(counts)[:-1])).astype(np.int64)
    x0, y0, x1, y1 = gathered.bounds()
    n = len(counts)
    out = [np.full(n, np.inf), np.full(n, np.inf), np.full(n, -np.inf), np.full(n, -np.inf)]
    some = np.flatnonzero(counts > 0)
    if len(some):
        at = first[some]
        out[0][some], out[1][some] = np.minimum.reduceat(x0, at), np.minimum.reduceat(y0, at)
        out[2][some], out[3][some] = np.maximum.reduceat(x1, at), np.maximum.reduceat(y1, at)
    return tuple(out)


def read_layout(layout, keep: Optional[Dict[int, str]] = None) -> Tuple[List[Source], List[Kept], Tuple[float, float]]:
    """the sources and the kept entities of a layout, in drawing order, and
    the local origin the sources' pieces are given relative to; the
    entities in `keep` (by id, with the reason) are kept as they came"""
    ids = _Ids()
    doc = layout.doc
    layers: Dict[str, str] = {}
    got_all = []
    selected = []  # where in got_all the sources stand that are selected
    for entity in layout:
        if keep and id(entity) in keep:
            got_all.append((entity, keep[id(entity)]))
            continue
        try:
            got = read_entity(entity, ids)
            if isinstance(got, Source):
                name = entity.dxf.layer
                if name not in layers:
                    layers[name] = layer_state(doc, name)
                if layers[name]:
                    got = f"on a layer that is {layers[name]}: not selected"
                elif (got.dxftype in CURVE_TYPES and doc is not None and doc.dxfversion <= "AC1009"
                      and not is_valid_layer_name(name)):
                    # ezdxf reads no 2D POLYLINE on such a layer, the path of
                    # it in R12: the output would not read back
                    got = f"its layer's name '{name}' holds a character ezdxf reads no R12 path on"
                else:
                    selected.append(len(got_all))
        except Unreadable as err:
            got = f"cannot be read: {err}"
        except OverflowError:
            got = NOT_32_BIT
        except (ValueError, ZeroDivisionError, TypeError, IndexError, AttributeError) as err:
            got = cannot_read(entity, err)
        got_all.append((entity, got))

    # every value a finite 32-bit real, no host entity of more points than
    # one holds, and the bounds of those that pass: block by block, each
    # block's pieces at once
    readable, bounds = [], []
    for b in range(0, len(selected), _BLOCK):
        block = selected[b:b + _BLOCK]
        gathered = _Gathered([got_all[i][1].pieces for i in block])
        fit = gathered.fitting()
        big = gathered.npoints > limits.MAX_HOST_POINTS
        too_many = set()
        if big.any():
            group_of = np.repeat(np.arange(len(block)), gathered.counts)
            too_many = set(np.unique(group_of[big]).tolist())
        ok = fit.copy()
        for j in np.flatnonzero(~fit).tolist():
            got_all[block[j]] = (got_all[block[j]][0], NOT_32_BIT)
        for j in sorted(too_many):
            if fit[j]:
                ok[j] = False
                most = max(len(p.points) for p in got_all[block[j]][1].pieces)
                got_all[block[j]] = (got_all[block[j]][0], f"it would be a host entity of {most} points, more than "
                                                           f"the {limits.MAX_HOST_POINTS} one holds")
        if ok.any():
            gx0, gy0, gx1, gy1 = _group_bounds(gathered)
            bounds.append((gx0[ok], gy0[ok], gx1[ok], gy1[ok]))
            readable += [block[j] for j in np.flatnonzero(ok).tolist()]
    if bounds:
        x0, y0, x1, y1 = (np.concatenate([b[k] for b in bounds]) for k in range(4))
        whole = _decide([x0.min()], [y0.min()], [x1.max()], [y1.max()], (0.0, 0.0), 4.0)[0]
        origin = (0.0, 0.0) if whole is None else whole
        # an entity far from the others (a plan at survey coordinates
        # beside a title block at (0, 0)) takes an origin of its own
        owns = _decide(x0, y0, x1, y1, origin, FAR_FROM_ORIGIN)
    else:
        origin, owns = (0.0, 0.0), []
    moved = []
    for i, own in zip(readable, owns):
        got = got_all[i][1]
        if own is None:
            own = origin
        elif own != origin:
            got.origin = own
        if own[0] or own[1]:  # a move by (-0.0, -0.0) leaves every value as it is
            for piece in got.pieces:
                shift(piece, -own[0], -own[1])
            moved.append(i)
    for b in range(0, len(moved), _BLOCK):
        block = moved[b:b + _BLOCK]
        for j in np.flatnonzero(~_fitting([got_all[i][1].pieces for i in block])).tolist():
            # the shift has made a value too large
            got_all[block[j]] = (got_all[block[j]][0], NOT_32_BIT)
    sources, kept = [], []
    for entity, got in got_all:
        if isinstance(got, Source):
            got.handle = entity.dxf.handle
            sources.append(got)
        else:
            kept.append(Kept(entity, entity.dxftype(), got))
    return sources, kept, origin




def chunked(sources: List[Source], size: int) -> Tuple[List[List[Entity]], List[int]]:
    """The sources' pieces in chunks of `size`, a drawing file of the host's
    each, so that each file done is a step of the progress shown; and for
    each chunk the number of sources whose pieces all lie in it and the
    chunks before it."""
    pieces = [p for s in sources for p in s.pieces]
    chunks = [pieces[i:i + size] for i in range(0, len(pieces), size)] or [[]]
    ends = list(itertools.accumulate(len(s.pieces) for s in sources))
    done_after = [bisect.bisect_right(ends, min((i + 1) * size, len(pieces))) for i in range(len(chunks))]
    return chunks, done_after


def hand_over(chunks: List[List[Entity]], folder: str) -> List[str]:
    """writes each chunk as a drawing file of the host's into `folder`, and
    returns the files; a piece handed over keeps only its id, all that is
    looked at again"""
    files = []
    for i, chunk in enumerate(chunks):
        f = os.path.join(folder, f"part{i:04d}.txt")
        drawfile.write_drawing(chunk, f)
        files.append(f)
        for piece in chunk:
            piece.values = piece.points = ()
    return files


def cannot_read(entity, err) -> str:
    """why an entity whose geometry ezdxf cannot work out is kept, as a
    sentence, with ezdxf's own words for a report"""
    what = ("its knots, weights and control points do not make a spline" if entity.dxftype() == "SPLINE"
            else "its geometry cannot be worked out")
    said = message(err)
    return f"cannot be read: {what} (ezdxf: {said})" if said != type(err).__name__ else f"cannot be read: {what}"
