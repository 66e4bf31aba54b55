"""The main job's before-and-after picture (frontend/dxf/picture.py), judged
by its pixels: it shows what ezdxf's own rendering shows, hides what a
drafting program hides, keeps the colours of the paths and marks nodes
only where they can be told apart.

Run from the repository root after the build:
    /usr/bin/python3 -m unittest discover -s frontend/tests
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import ezdxf
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "frontend"))

from dxf import picture  # noqa: E402
import matplotlib.image  # noqa: E402  (after picture, which picks the file-only backend)
import matplotlib.pyplot as plt  # noqa: E402
from ezdxf.addons.drawing import Frontend, RenderContext  # noqa: E402
from ezdxf.addons.drawing.config import Configuration  # noqa: E402
from ezdxf.addons.drawing.matplotlib import MatplotlibBackend  # noqa: E402
from ezdxf.addons.drawing.properties import LayoutProperties  # noqa: E402

TOOL = os.path.join(ROOT, "frontend", "explode_dxf.py")
RED, GREEN, BLUE, CYAN = (1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 1, 1)
NODE = (0xd6 / 255, 0x27 / 255, 0x28 / 255)


def pixels_of(image, rgb, tol=0.12):
    """how many pixels are within tol of the colour, in each channel"""
    return int((np.abs(image[:, :, :3] - np.array(rgb)) < tol).all(axis=2).sum())


def halves(path):
    image = matplotlib.image.imread(path)
    w = image.shape[1]
    return image[:, : w // 2], image[:, w // 2:]


def markers(pic):
    """the node markers of the picture's right half"""
    return [line for line in pic.after.lines if line.get_marker() == "o"]


def varied_drawing():
    """every kind of thing the picture draws: curves, straight and bulged
    and wide polylines, a solid hatch, a text, a point, colours by layer and
    by entity, and entities on a layer that is off and one that is frozen"""
    doc = ezdxf.new("R2010")
    doc.layers.add("blue", color=5)
    doc.layers.add("off", color=3).off()
    doc.layers.add("frozen", color=4).freeze()
    msp = doc.modelspace()
    msp.add_line((0, 0), (10, 0), dxfattribs={"layer": "blue"})
    msp.add_arc((5, 5), 3, 10, 200, dxfattribs={"color": 1})
    msp.add_circle((15, 5), 2, dxfattribs={"layer": "blue"})
    msp.add_ellipse((5, 12), (4, 1), 0.5)
    msp.add_spline([(10, 10), (12, 14), (14, 9), (18, 13)], dxfattribs={"color": 6})
    msp.add_lwpolyline([(0, 16), (4, 18), (8, 16)], dxfattribs={"color": 1})
    msp.add_lwpolyline([(10, 16, 0, 0, 0.8), (14, 16, 0, 0, 0), (18, 18, 0, 0, 0)], format="xyseb",
                       dxfattribs={"layer": "blue"})
    msp.add_lwpolyline([(0, 20), (8, 20)], dxfattribs={"const_width": 0.6, "color": 1})
    hatch = msp.add_hatch(color=5)
    hatch.paths.add_polyline_path([(12, 19), (16, 19), (16, 21), (12, 21)], is_closed=True)
    msp.add_text("EXPL", dxfattribs={"insert": (0, 22), "height": 1.5, "color": 1})
    msp.add_point((18, 0))
    msp.add_circle((9, 6), 2.5, dxfattribs={"layer": "off"})
    msp.add_line((0, 2), (18, 2), dxfattribs={"layer": "frozen"})
    return doc


class PictureCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="test_picture.")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class LooksAsEzdxfDrawsIt(PictureCase):
    def test_each_half_shows_what_ezdxfs_own_backend_shows(self):
        doc = varied_drawing()
        ours = self.path("ours.png")
        pic = picture.Picture("", "")
        pic.draw_before(doc)
        pic.draw_after(doc, [])
        limits = pic.before.get_xlim(), pic.before.get_ylim()
        pic.save(ours, "")

        # the same figure, both halves by ezdxf's matplotlib backend as it
        # comes, at the same limits
        fig, axes = plt.subplots(1, 2, figsize=(14, 7.4), dpi=picture.DPI, layout="constrained")
        for ax in axes:
            ax.set_title("", fontsize=12)
            props = LayoutProperties.from_layout(doc.modelspace())
            props.set_colors("#ffffff")
            config = Configuration.defaults().with_changes(pdsize=None, pdmode=None)
            Frontend(RenderContext(doc), MatplotlibBackend(ax, adjust_figure=False), config=config).draw_layout(
                doc.modelspace(), finalize=True, layout_properties=props)
            ax.set_axis_on()
            ax.set_xticks([])
            ax.set_yticks([])
            for spine in ax.spines.values():
                spine.set_color("#bbbbbb")
            ax.set_xlim(*limits[0])
            ax.set_ylim(*limits[1])
            ax.set_aspect("equal", adjustable="box")
        fig.supxlabel("", fontsize=11)
        theirs = self.path("theirs.png")
        fig.savefig(theirs, format="png", facecolor="white")
        plt.close(fig)

        a, b = matplotlib.image.imread(ours), matplotlib.image.imread(theirs)
        self.assertEqual(a.shape, b.shape)
        for colour in (RED, BLUE, (1, 0, 1), (0, 0, 0)):
            with self.subTest(colour=colour):
                mine, stock = pixels_of(a, colour), pixels_of(b, colour)
                self.assertGreater(stock, 100)
                self.assertLess(abs(mine - stock), 0.05 * stock)
        # nothing of the layers that are off or frozen, in either picture
        self.assertEqual(pixels_of(a, GREEN), 0)
        self.assertEqual(pixels_of(a, CYAN), 0)
        differing = (np.abs(a[:, :, :3] - b[:, :, :3]) > 0.25).any(axis=2).mean()
        self.assertLess(differing, 0.002)


class TheMainJobsPicture(PictureCase):
    def job(self, doc, *settings):
        src = self.path("d.dxf")
        doc.saveas(src)
        proc = subprocess.run(["/usr/bin/python3", TOOL, src, "--host", "native", "--state-dir", self.dir,
                               "--reduce", "off", *settings], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return halves(self.path("d_expl.png"))

    def test_hidden_layers_are_drawn_in_neither_half_and_get_no_markers(self):
        doc = ezdxf.new("R2010")
        doc.layers.add("off", color=3).off()
        doc.layers.add("frozen", color=4).freeze()
        msp = doc.modelspace()
        msp.add_circle((0, 0), 5, dxfattribs={"color": 5})
        msp.add_circle((12, 0), 5, dxfattribs={"layer": "off"})
        msp.add_circle((0, 12), 5, dxfattribs={"layer": "frozen"})
        before, after = self.job(doc, "--count", "12")
        for half in (before, after):
            self.assertEqual(pixels_of(half, GREEN), 0)
            self.assertEqual(pixels_of(half, CYAN), 0)
            self.assertGreater(pixels_of(half, BLUE), 50)
        self.assertEqual(pixels_of(before, NODE, 0.08), 0)
        self.assertGreater(pixels_of(after, NODE, 0.08), 12)

        # of the paths on the three layers, only the visible one's nodes are marked
        paths = []
        for layer, y in (("0", 0), ("off", 20), ("frozen", 40)):
            paths.append(msp.add_lwpolyline([(x, y) for x in range(8)], dxfattribs={"layer": layer}))
        pic = picture.Picture("", "")
        pic.draw_before(doc)
        pic.draw_after(doc, paths)
        (line,) = markers(pic)
        self.assertEqual(list(line.get_xdata()), list(range(8)))
        self.assertEqual(set(line.get_ydata()), {0})
        plt.close(pic.fig)

    def test_paths_keep_their_colours_and_markers_follow_the_node_spacing(self):
        # (version, count, markers expected): dense nodes would hide the
        # paths under markers, so they are marked only when they lie apart;
        # an R12 drawing's paths are 2D POLYLINEs
        for version, count, marked in (("R2010", 16, True), ("R2010", 400, False), ("R12", 16, True)):
            with self.subTest(version=version, count=count):
                doc = ezdxf.new(version)
                msp = doc.modelspace()
                for i in range(3):
                    msp.add_circle((i * 12, 0), 5, dxfattribs={"color": 1 + 2 * i})
                before, after = self.job(doc, "--count", str(count))
                for colour in (RED, GREEN, BLUE):
                    self.assertGreater(pixels_of(after, colour), 0.5 * pixels_of(before, colour))
                self.assertEqual(pixels_of(after, NODE, 0.08) > 0, marked)

    def test_white_entities_are_drawn_dark_on_the_white_paper(self):
        # Colour 7 is black or white against the background: dark here.
        # Circles of radius 3 at x = 5, 15, 25, each resolving to colour 7
        # another way; two red squares mark the corners (0, 0) and (30, 10)
        # of the drawing, from which the pixels of each circle are found.
        doc = ezdxf.new("R2010")
        doc.layers.add("seven", color=7)
        doc.layers.add("red", color=1)
        block = doc.blocks.new("RING")
        block.add_circle((0, 0), 3, dxfattribs={"color": 0})  # BYBLOCK
        msp = doc.modelspace()
        msp.add_circle((5, 5), 3, dxfattribs={"layer": "nowhere"})  # a layer the table lacks
        msp.add_blockref("RING", (15, 5), dxfattribs={"layer": "nowhere"})
        msp.add_circle((25, 5), 3, dxfattribs={"layer": "seven"})
        msp.add_circle((25, 5), 2, dxfattribs={"layer": "red", "color": 7})
        for x, y in ((0, 0), (29, 9)):
            msp.add_solid([(x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)], dxfattribs={"color": 1})
        for name, half in zip(("before", "after"), self.job(doc, "--count", "12")):
            ys, xs = np.nonzero((np.abs(half[:, :, :3] - np.array(RED)) < 0.12).all(axis=2))
            x0, x1, y0, y1 = xs.min(), xs.max(), ys.max(), ys.min()  # the image's rows run downwards
            dark = half[:, :, :3].max(axis=2) < 0.5
            for cx, r in ((5, 3), (15, 3), (25, 3), (25, 2)):
                with self.subTest(half=name, circle=(cx, r)):
                    # halfway along each of its 12 chords (the nodes are under
                    # their markers), between the chord and the circle
                    seen = 0
                    for k in range(12):
                        a, m = math.tau * (k + 0.5) / 12, r * (1 + math.cos(math.pi / 12)) / 2
                        px = round(x0 + (cx + m * math.cos(a)) / 30 * (x1 - x0))
                        py = round(y0 + (5 + m * math.sin(a)) / 10 * (y1 - y0))
                        seen += bool(dark[py - 2:py + 3, px - 2:px + 3].any())
                    self.assertEqual(seen, 12)

    def test_spline_fit_polylines_are_drawn_through_their_fitted_vertices(self):
        # the frame's apex lies at y = 10, the fitted curve's at y = 5
        fit = [(x, 5 * (1 - ((x - 5) / 5) ** 2)) for x in range(11)]
        frame = [(0, 0), (5, 10), (10, 0)]
        for dim, flags, vertex in (("2D", 4, 0), ("3D", 4 | 8, 32)):
            with self.subTest(dim):
                doc = ezdxf.new("R2000")
                msp = doc.modelspace()
                poly = (msp.add_polyline2d if dim == "2D" else msp.add_polyline3d)([], dxfattribs={"flags": flags})
                poly.append_vertices(frame, dxfattribs={"flags": 16 | vertex})
                poly.append_vertices(fit, dxfattribs={"flags": 8 | vertex})
                pic = picture.Picture("", "")
                pic.draw_before(doc)
                plt.close(pic.fig)
                x0, y0, x1, y1 = pic.extents[0]
                self.assertEqual((x0, x1), (0, 10))
                self.assertAlmostEqual(y1, 5)
                self.assertEqual(pic.undrawn, {})

    def test_markers_are_sized_to_the_spacing_of_the_nodes(self):
        sizes = []
        for count in (120, 200, 300):
            doc = ezdxf.new("R2010")
            poly = doc.modelspace().add_lwpolyline(
                [(5 * math.cos(math.tau * i / count), 5 * math.sin(math.tau * i / count)) for i in range(count)],
                close=True)
            pic = picture.Picture("", "")
            pic.draw_before(doc)
            pic.draw_after(doc, [poly])
            (line,) = markers(pic)
            self.assertEqual(len(line.get_xdata()), count)
            sizes.append(line.get_markersize())
            plt.close(pic.fig)
        low, high = (px * 72 / picture.DPI for px in picture.MARKER_PX)
        self.assertTrue(sizes[0] > sizes[1] > sizes[2], sizes)
        self.assertTrue(all(low <= s <= high for s in sizes), sizes)


def _undrawable_drawing():
    """entities ezdxf's drawing add-on raises on: an MLINE whose style
    names a line type the drawing does not define, a MULTILEADER whose
    leader line type is no line type; beside them a circle it can draw"""
    from ezdxf.math import Vec2
    from ezdxf.render.mleader import ConnectionSide
    doc = ezdxf.new("R2010")
    style = doc.mline_styles.new("ODD")
    style.elements.append(0.5, 1, "NOSUCH")
    style.elements.append(-0.5, 1, "BYLAYER")
    msp = doc.modelspace()
    mline = msp.add_mline([(0, 0), (5, 0), (5, 5)], dxfattribs={"style_name": "ODD"})
    builder = msp.add_multileader_mtext("Standard")
    builder.set_content("note")
    builder.add_leader_line(ConnectionSide.left, [Vec2(0, 8), Vec2(2, 9)])
    builder.build(Vec2(4, 9))
    builder.multileader.dxf.leader_linetype_handle = doc.layers.get("0").dxf.handle
    msp.add_circle((10, 5), 4, dxfattribs={"color": 5})
    block = doc.blocks.new("PART")
    block.add_circle((0, 0), 2, dxfattribs={"color": 3})
    block.add_mline([(0, 0), (2, 2)], dxfattribs={"style_name": "ODD"})
    insert = msp.add_blockref("PART", (20, 5))
    return doc, mline.dxf.handle, builder.multileader.dxf.handle, insert.dxf.handle


class ThePictureNeverCostsTheDrawing(PictureCase):
    def run_job(self, doc, *settings):
        src = self.path("d.dxf")
        doc.saveas(src)
        return subprocess.run(["/usr/bin/python3", TOOL, src, "--host", "native", "--state-dir", self.dir,
                               "--count", "12", "--reduce", "off", *settings], capture_output=True, text=True)

    def test_entities_ezdxf_cannot_draw_are_left_out_and_named(self):
        doc, mline, mleader, insert = _undrawable_drawing()
        proc = self.run_job(doc)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        out = ezdxf.readfile(self.path("d_expl.dxf"))
        self.assertEqual([e.dxftype() for e in out.modelspace()], ["MLINE", "MULTILEADER", "LWPOLYLINE", "INSERT"])
        self.assertEqual([e.dxf.handle for e in out.modelspace()][:2], [mline, mleader])
        self.assertIn(f'not in the picture: MLINE #{mline} (it names the line type "NOSUCH", which the drawing '
                      "does not define)", proc.stdout)
        self.assertIn(f"not in the picture: MULTILEADER #{mleader} (it names the line type", proc.stdout)
        # of a block reference, only the part that cannot be drawn is left out
        self.assertIn(f"not in the picture: INSERT #{insert} (its content's MLINE: it names the line type",
                      proc.stdout)
        for half in halves(self.path("d_expl.png")):
            self.assertGreater(pixels_of(half, BLUE), 50)
            self.assertGreater(pixels_of(half, GREEN), 20)
            self.assertEqual(pixels_of(half, RED), 0)  # neither line of either MLINE

    def test_a_drawing_larger_than_the_picture_draws_is_shown_by_an_even_share(self):
        # eleven curves, at most four drawn: 1 in 3 in drawing order (a sort
        # table draws them in reverse), the same in both halves; the SVG
        # titles each path drawn with its (source) entity
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        curves = [msp.add_circle((3 * i, 0), 1) if i % 2 else msp.add_arc((3 * i, 0), 1, 0, 180) for i in range(11)]
        msp.set_redraw_order((c.dxf.handle, f"{100 - i:X}") for i, c in enumerate(curves))
        for limit, drawn in ((4, curves[::-3]), (11, curves)):
            with self.subTest(limit=limit):
                src = self.path("d.dxf")
                doc.saveas(src)
                proc = subprocess.run(["/usr/bin/python3", TOOL, src, "--host", "native", "--state-dir", self.dir,
                                       "--count", "12", "--reduce", "off", "--png", self.path("d.svg")],
                                      capture_output=True, text=True,
                                      env=dict(os.environ, EXPLODE_PICTURE_MAX_ENTITIES=str(limit)))
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                out = ezdxf.readfile(self.path("d_expl.dxf"))
                self.assertEqual([e.dxftype() for e in out.modelspace()], ["LWPOLYLINE"] * 11)
                with open(self.path("d.svg"), encoding="utf-8") as f:
                    svg = f.read()
                for c in curves:
                    self.assertEqual(svg.count(f"<title>{c.dxftype()} #{c.dxf.handle}</title>"),
                                     2 if c in drawn else 0, c.dxf.handle)
                share = ("picture: a drawing of 11 entities, more than the 4 it draws: each half shows 1 in 3 of "
                         "them, spread evenly in drawing order (4 entities); the exploded drawing holds them all")
                self.assertEqual(share in proc.stdout.splitlines(), limit == 4, proc.stdout)

    def test_a_picture_that_fails_leaves_the_drawing_written(self):
        # a drawing 2e308 wide: no picture holds it, the drawing is written all the same
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((-1e308, 0), (1e308, 0))
        doc.modelspace().add_circle((0, 0), 1)
        with open(self.path("d_expl.png"), "wb") as f:
            f.write(b"earlier")
        proc = self.run_job(doc)
        self.assertEqual(proc.returncode, 3, proc.stdout + proc.stderr)
        out = ezdxf.readfile(self.path("d_expl.dxf"))
        self.assertEqual([e.dxftype() for e in out.modelspace()], ["LINE", "LWPOLYLINE"])
        with open(self.path("d_expl.png"), "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.assertIn("no picture: ValueError: Axis limits cannot be NaN or Inf", proc.stdout)
        self.assertIn("d_expl.png: not written, the picture could not be drawn", proc.stderr)
        self.assertIn("the earlier picture there stays as it was", proc.stderr)
        self.assertNotIn("Traceback", proc.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["ExplOpt.hex", "d.dxf", "d_expl.dxf", "d_expl.png"])

    def test_quiet_and_the_report_tell_of_the_missing_picture(self):
        # they said "wrote d_expl.dxf and d_expl.png" with status 0, and
        # listed the picture among the outputs, though none was written
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((-1e308, 0), (1e308, 0))
        doc.modelspace().add_circle((0, 0), 1)
        proc = self.run_job(doc, "--quiet", "--report", self.path("r.json"))
        self.assertEqual(proc.returncode, 3, proc.stdout + proc.stderr)
        self.assertFalse(os.path.exists(self.path("d_expl.png")))
        self.assertEqual([e.dxftype() for e in ezdxf.readfile(self.path("d_expl.dxf")).modelspace()],
                         ["LINE", "LWPOLYLINE"])
        (line,) = proc.stdout.splitlines()
        self.assertNotIn("d_expl.png", line)
        self.assertIn("no picture: ValueError: Axis limits cannot be NaN or Inf", line)
        self.assertIn("d_expl.png: not written, the picture could not be drawn", proc.stderr)
        with open(self.path("r.json")) as f:
            (record,) = json.load(f)["drawings"]
        self.assertEqual(record["outputs"], [self.path("d_expl.dxf")])


if __name__ == "__main__":
    unittest.main()
