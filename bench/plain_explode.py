#!/usr/bin/python3
"""The explode a user would write with ezdxf alone, the main job's yardstick.

    plain_explode.py IN.dxf OUT.dxf [--length L | --count N]
                     [--png PNG [--both]]

Reads the drawing, cuts every curve of model space into straight segments
by the count rule of EXPL (a fixed number, or the curve's length / L
rounded to the nearest whole number), takes its nodes at evenly spaced
values of the curve's own parameter, writes each as an LWPOLYLINE with the
curve's layer and colour in place of the curve, and saves. A polyline is
cut segment by segment, as EXPL does. A curve that gets no segment stays.

Written to be as fast as plain ezdxf allows: lengths exact where they have
a closed form (line, arc, circle, bulge), else by Gauss-Legendre
quadrature of the curve's speed at a fixed number of nodes (64 for an
ellipse, 8 for each cubic piece of a spline), every node computed with
numpy (a cubic spline from its Bezier pieces), each LWPOLYLINE's vertex array
filled at once, and the layout's entity list rebuilt once with each path
in its curve's place (deleting entities one by one from a layout costs a
search of its list each, quadratic in the drawing).

With --png, also renders the input drawing, as read, with ezdxf's drawing
add-on and matplotlib the way ezdxf's documentation shows it; with --both
the input and the exploded drawing side by side, at the size of the main
job's picture.

Prints one line of JSON: the seconds of each phase (import, read, explode,
write, png) and the nodes written.
"""
import time

_started = time.monotonic()

import argparse  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
from array import array  # noqa: E402

import numpy as np  # noqa: E402
import ezdxf  # noqa: E402
from ezdxf.math import bulge_to_arc  # noqa: E402

_imported = time.monotonic()

ATTRIBS = ("layer", "color", "true_color", "linetype", "lineweight")
# how a curve without a closed form for its length is measured
ELLIPSE_PARTS = 8
SPLINE_CHORDS_PER_POINT = 16


def count_for(length, args):
    return args.count if args.count else int(length / args.length + 0.5)


def chords_length(xy):
    d = np.diff(xy, axis=0)
    return float(np.hypot(d[:, 0], d[:, 1]).sum())


def arc_points(cx, cy, radius, start, sweep, args):
    n = count_for(abs(radius * sweep), args)
    if n == 0:
        return None
    a = start + sweep * np.linspace(0.0, 1.0, n + 1)
    return np.column_stack((cx + radius * np.cos(a), cy + radius * np.sin(a)))


def line_points(ax, ay, bx, by, args):
    n = count_for(math.hypot(bx - ax, by - ay), args)
    if n == 0:
        return None
    t = np.linspace(0.0, 1.0, n + 1)
    return np.column_stack((ax + (bx - ax) * t, ay + (by - ay) * t))


def polyline_points(e, args):
    """the nodes of every segment one after the other, each segment cut on
    its own; a segment that gets no cut stays a segment"""
    verts = list(e.get_points("xyb"))
    if e.closed:
        verts.append(verts[0])
    out = [np.array([verts[0][:2]])]
    for (px, py, bulge), (qx, qy, _) in zip(verts, verts[1:]):
        if bulge:
            center, start, end, radius = bulge_to_arc((px, py), (qx, qy), bulge)
            sweep = (end - start) % math.tau
            piece = arc_points(center.x, center.y, radius, start, sweep, args)
            if piece is not None and bulge < 0:  # bulge_to_arc runs counter-clockwise from q
                piece = piece[::-1]
        else:
            piece = line_points(px, py, qx, qy, args)
        out.append(piece[1:] if piece is not None else np.array([(qx, qy)]))
    xy = np.concatenate(out)
    return xy[:-1] if e.closed else xy


# Gauss-Legendre nodes and weights on [0, 1]: the length of a smooth curve
# as the integral of its speed
_GL_X, _GL_W = np.polynomial.legendre.leggauss(8)
_GL_X, _GL_W = (_GL_X + 1) / 2, _GL_W / 2


def ellipse_points(e, args):
    c, major, ratio = e.dxf.center, e.dxf.major_axis, e.dxf.ratio
    minor = (-major.y * ratio, major.x * ratio)  # the minor axis in the drawing plane
    start = e.dxf.start_param
    span = (e.dxf.end_param - start) % math.tau or math.tau
    closed = math.isclose(span, math.tau)
    # its length: eight Gauss-Legendre nodes on each of 8 parts of the span
    u = ((np.arange(ELLIPSE_PARTS)[:, None] + _GL_X) / ELLIPSE_PARTS).ravel()
    p = start + span * u
    speed = np.hypot(-major.x * np.sin(p) + minor[0] * np.cos(p), -major.y * np.sin(p) + minor[1] * np.cos(p))
    length = span / ELLIPSE_PARTS * float(speed @ np.tile(_GL_W, ELLIPSE_PARTS))
    n = count_for(length, args)
    if n < (3 if closed else 1):
        return None, closed
    p = start + span * np.linspace(0.0, 1.0, n + 1)
    cs, sn = np.cos(p), np.sin(p)
    xy = np.column_stack((c.x + major.x * cs + minor[0] * sn, c.y + major.y * cs + minor[1] * sn))
    return (xy[:-1] if closed else xy), closed


def _cubic_pieces(tool):
    """the control points of a clamped non-rational cubic B-spline's Bezier
    pieces (pieces x 4 x 2), and the knots that bound them"""
    pieces = np.array([[(v.x, v.y) for v in piece] for piece in tool.bezier_decomposition()])
    bounds = np.unique(np.asarray(tool.knots())[tool.degree:tool.count + 1])
    return pieces, bounds


def _bernstein(u):
    v = 1 - u
    return np.column_stack((v ** 3, 3 * v * v * u, 3 * v * u * u, u ** 3))


def spline_points(e, args):
    tool = e.construction_tool()
    if tool.degree != 3 or tool.is_rational or not tool.is_clamped:
        # another kind of spline: ezdxf evaluates it, point by point
        top = tool.max_t
        measure = np.array(list(tool.points(np.linspace(0.0, top, SPLINE_CHORDS_PER_POINT * tool.count + 1))))
        n = count_for(chords_length(measure[:, :2]), args)
        if n == 0:
            return None, False
        return np.array(list(tool.points(np.linspace(0.0, top, n + 1))))[:, :2], False
    pieces, bounds = _cubic_pieces(tool)
    # its length: the speed of each piece at eight Gauss-Legendre nodes
    d = 3 * np.diff(pieces, axis=1)  # the derivative's quadratic control points
    v = 1 - _GL_X
    basis = np.column_stack((v * v, 2 * v * _GL_X, _GL_X * _GL_X))
    speed = np.hypot(*np.einsum("gk,pkc->cpg", basis, d))
    n = count_for(float((speed @ _GL_W).sum()), args)
    if n == 0:
        return None, False
    t = bounds[0] + (bounds[-1] - bounds[0]) * np.linspace(0.0, 1.0, n + 1)
    i = np.clip(np.searchsorted(bounds, t, side="right") - 1, 0, len(pieces) - 1)
    u = (t - bounds[i]) / (bounds[i + 1] - bounds[i])
    return np.einsum("nk,nkc->nc", _bernstein(u), pieces[i]), False


def curve_points(e, args):
    """(nodes as an n x 2 array, closed) of a curve, or (None, ...) to leave it"""
    t = e.dxftype()
    if t == "LINE":
        s, f = e.dxf.start, e.dxf.end
        return line_points(s.x, s.y, f.x, f.y, args), False
    if t == "CIRCLE":
        c = e.dxf.center
        pts = arc_points(c.x, c.y, e.dxf.radius, 0.0, math.tau, args)
        return (pts[:-1] if pts is not None and len(pts) > 3 else None), True
    if t == "ARC":
        c = e.dxf.center
        start = math.radians(e.dxf.start_angle)
        sweep = math.radians((e.dxf.end_angle - e.dxf.start_angle) % 360.0 or 360.0)
        return arc_points(c.x, c.y, e.dxf.radius, start, sweep, args), False
    if t == "ELLIPSE":
        return ellipse_points(e, args)
    if t == "SPLINE":
        return spline_points(e, args)
    if t == "LWPOLYLINE":
        return polyline_points(e, args), e.closed
    return None, False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("input")
    p.add_argument("output")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--length", type=float, default=0.2)
    mode.add_argument("--count", type=int)
    p.add_argument("--png")
    p.add_argument("--both", action="store_true")
    args = p.parse_args()

    t0 = time.monotonic()
    doc = ezdxf.readfile(args.input)
    msp = doc.modelspace()
    t1 = time.monotonic()
    png = 0.0
    if args.png:
        fig, axes = figure(2 if args.both else 1)
        render(doc, axes[0])
        png = time.monotonic() - t1
        t1 = time.monotonic()
    nodes = 0
    replaced = {}
    for e in list(msp):
        pts, closed = curve_points(e, args)
        if pts is None or not len(pts):
            continue
        attribs = {k: e.dxf.get(k) for k in ATTRIBS if e.dxf.hasattr(k)}
        poly = msp.add_lwpolyline([], close=closed, dxfattribs=attribs)
        # x, y, start width, end width, bulge: ezdxf's own vertex layout
        rows = np.zeros((len(pts), 5))
        rows[:, :2] = pts
        poly.lwpoints.values = array("d", rows.tobytes())
        replaced[id(e)] = (e, poly)
        nodes += len(pts)
    new = {id(poly) for _, poly in replaced.values()}
    space = msp.entity_space.entities
    space[:] = [replaced[id(e)][1] if id(e) in replaced else e for e in space if id(e) not in new]
    for e, _ in replaced.values():
        e.destroy()
    t2 = time.monotonic()
    doc.saveas(args.output)
    t3 = time.monotonic()
    if args.png:
        if args.both:
            render(doc, axes[1])
        fig.savefig(args.png, dpi=100)
        png += time.monotonic() - t3
    print(json.dumps({"import": _imported - _started, "read": t1 - t0, "explode": t2 - t1, "write": t3 - t2,
                      "png": png, "nodes": nodes}))


def figure(halves):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    if halves == 1:
        fig = plt.figure(figsize=(7, 7.4))
        return fig, [fig.add_axes([0, 0, 1, 1])]
    fig, axes = plt.subplots(1, 2, figsize=(14, 7.4))
    return fig, list(axes)


def render(doc, ax):
    """ezdxf's own picture of the drawing's model space"""
    from ezdxf.addons.drawing import Frontend, RenderContext
    from ezdxf.addons.drawing.matplotlib import MatplotlibBackend
    Frontend(RenderContext(doc), MatplotlibBackend(ax)).draw_layout(doc.modelspace(), finalize=True)


if __name__ == "__main__":
    main()
