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

With --png, also renders the input drawing, as read, with ezdxf's drawing
add-on and matplotlib the way ezdxf's documentation shows it; with --both
the input and the exploded drawing side by side, at the size of the main
job's picture.

Prints one line of JSON: the seconds of each phase (read, explode, write,
png) and the nodes written.
"""
import argparse
import json
import math
import time

import ezdxf
from ezdxf.math import Vec2, bulge_to_arc

ATTRIBS = ("layer", "color", "true_color", "linetype", "lineweight")


def count_for(length, args):
    return args.count if args.count else int(length / args.length + 0.5)


def even(n):
    return [i / n for i in range(n + 1)]


def flat_length(points):
    return sum(p.distance(q) for p, q in zip(points, points[1:]))


def arc_points(center, radius, start, sweep, args):
    n = count_for(abs(radius * sweep), args)
    if n == 0:
        return None
    return [center + Vec2.from_angle(start + t * sweep, radius) for t in even(n)]


def line_points(a, b, args):
    n = count_for(a.distance(b), args)
    return None if n == 0 else [a.lerp(b, t) for t in even(n)]


def polyline_points(e, args):
    """the nodes of every segment one after the other, each segment cut on
    its own; a segment that gets no cut stays a segment"""
    verts = [(Vec2(x, y), b) for x, y, b in e.get_points("xyb")]
    if e.closed:
        verts.append(verts[0])
    out = [verts[0][0]]
    for (p, bulge), (q, _) in zip(verts, verts[1:]):
        if bulge:
            center, start, end, radius = bulge_to_arc(p, q, bulge)
            sweep = (end - start) % math.tau
            piece = arc_points(center, radius, start, sweep, args)
            if piece is not None and bulge < 0:  # bulge_to_arc runs counter-clockwise from q
                piece.reverse()
        else:
            piece = line_points(p, q, args)
        out += piece[1:] if piece else [q]
    return out[:-1] if e.closed else out


def curve_points(e, args):
    """(nodes, closed) of a curve, or None to leave it"""
    t = e.dxftype()
    if t == "LINE":
        return line_points(Vec2(e.dxf.start), Vec2(e.dxf.end), args), False
    if t == "CIRCLE":
        pts = arc_points(Vec2(e.dxf.center), e.dxf.radius, 0.0, math.tau, args)
        return (pts[:-1] if pts and len(pts) > 3 else None), True
    if t == "ARC":
        start = math.radians(e.dxf.start_angle)
        sweep = math.radians((e.dxf.end_angle - e.dxf.start_angle) % 360.0 or 360.0)
        return arc_points(Vec2(e.dxf.center), e.dxf.radius, start, sweep, args), False
    if t == "ELLIPSE":
        ellipse = e.construction_tool()
        span = (ellipse.end_param - ellipse.start_param) % math.tau or math.tau
        closed = math.isclose(span, math.tau)
        n = count_for(flat_length(list(e.flattening(0.01))), args)
        if n < (3 if closed else 1):
            return None, closed
        pts = [Vec2(v) for v in ellipse.vertices(ellipse.start_param + t * span for t in even(n))]
        return (pts[:-1] if closed else pts), closed
    if t == "SPLINE":
        spline = e.construction_tool()
        n = count_for(flat_length(list(spline.flattening(0.01))), args)
        if n == 0:
            return None, False
        pts = [Vec2(v) for v in spline.points(t * spline.max_t for t in even(n))]
        return pts, False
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
    for e in list(msp):
        pts, closed = curve_points(e, args)
        if not pts:
            continue
        attribs = {k: e.dxf.get(k) for k in ATTRIBS if e.dxf.hasattr(k)}
        msp.add_lwpolyline(pts, format="xy", close=closed, dxfattribs=attribs)
        msp.delete_entity(e)
        nodes += len(pts)
    t2 = time.monotonic()
    doc.saveas(args.output)
    t3 = time.monotonic()
    if args.png:
        if args.both:
            render(doc, axes[1])
        fig.savefig(args.png, dpi=100)
        png += time.monotonic() - t3
    print(json.dumps({"read": t1 - t0, "explode": t2 - t1, "write": t3 - t2, "png": png, "nodes": nodes}))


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
