#!/usr/bin/python3
"""Writes samples/sample.dxf, the drawing that the main job explodes when it
is given none: every kind of curve the DXF front end reads (line, arc,
circle, full and partial ellipse, open and closed spline, polylines with
bulges), a point and a text, which EXPL leaves as they are, and a hatch,
which the front end keeps without reading it. Run it with Debian's
/usr/bin/python3; the output is the same byte for byte on every run.
"""
import math
import os
import sys

import ezdxf

LAYERS = {
    # name: (colour index, what lives there)
    "Outline": (7, "straight edges and polylines"),
    "Curves": (5, "arcs, circles, ellipses and splines"),
    "Notes": (6, "the point and the text"),
    "Fill": (8, "the hatch"),
}


def make_drawing():
    # fixed time stamps and ids, so that the committed file only changes
    # when the drawing does
    ezdxf.options.write_fixed_meta_data_for_testing = True
    doc = ezdxf.new("R2010")
    doc.header["$INSUNITS"] = 4  # millimetres
    doc.header["$PDMODE"] = 3  # points drawn as a cross ...
    doc.header["$PDSIZE"] = 0.3  # ... of this size
    for name, (colour, _) in LAYERS.items():
        doc.layers.add(name, color=colour)
    msp = doc.modelspace()

    # straight edges: two lines meeting at a corner
    msp.add_line((0, 0), (5, 0), dxfattribs={"layer": "Outline"})
    msp.add_line((5, 0), (5, 2), dxfattribs={"layer": "Outline"})
    # a half circle standing on the base line
    msp.add_arc((8, 0), 1.5, 0, 180, dxfattribs={"layer": "Curves"})
    msp.add_circle((1.5, 3.5), 1.2, dxfattribs={"layer": "Curves"})
    # a full ellipse, tilted, and three quarters of an upright one
    msp.add_ellipse((5, 4), major_axis=(1.6, 0.6), ratio=0.45, dxfattribs={"layer": "Curves"})
    msp.add_ellipse((9, 4), major_axis=(0, 1.3), ratio=0.6, start_param=0, end_param=1.5 * math.pi,
                    dxfattribs={"layer": "Curves"})
    # an open wave and a closed blob, both cubic
    msp.add_open_spline([(0, 6.5), (1, 8), (2.5, 5.5), (4, 8), (5.5, 5.5), (6.5, 7)],
                        dxfattribs={"layer": "Curves"})
    # the blob ends where it starts, its first and last legs in one line, so
    # that it closes without a kink
    blob = [(10, 5.8), (11.4, 5.8), (11.7, 7.6), (10, 8.7), (8.3, 7.6), (8.6, 5.8), (10, 5.8)]
    msp.add_open_spline(blob, dxfattribs={"layer": "Curves"})
    # a closed slot: two straight sides joined by half circles (bulge 1)
    msp.add_lwpolyline([(0.5, -3, 0, 0, 0), (4, -3, 0, 0, 1), (4, -1.6, 0, 0, 0), (0.5, -1.6, 0, 0, 1)],
                       format="xyseb", close=True, dxfattribs={"layer": "Outline"})
    # an old-style polyline with one bent segment (bulge -0.6, clockwise)
    msp.add_polyline2d([(6, -3), (8, -3), (9.5, -1.5), (11.5, -1.5)],
                       dxfattribs={"layer": "Outline"})
    poly = msp.query("POLYLINE")[0]
    poly.vertices[1].dxf.bulge = -0.6
    # entities without a length: EXPL leaves them as they are
    msp.add_point((11.5, 1), dxfattribs={"layer": "Notes"})
    msp.add_text("EXPL sample", dxfattribs={"layer": "Notes", "height": 0.45, "insert": (0, -4.5)})
    # a solid hatch, which the front end keeps without reading it
    hatch = msp.add_hatch(color=8, dxfattribs={"layer": "Fill"})
    hatch.paths.add_polyline_path([(6, 0.3), (6.5, 0.3), (6.5, 1.3), (6, 1.3)], is_closed=True)
    return doc


def main():
    # ezdxf keeps the DXF classes in a set; a fixed hash seed fixes their order
    if os.environ.get("PYTHONHASHSEED") != "0":
        os.environ["PYTHONHASHSEED"] = "0"
        os.execv(sys.executable, [sys.executable] + sys.argv)
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.dxf")
    make_drawing().saveas(path)
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
