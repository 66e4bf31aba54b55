"""What the main job keeps of a drawing and how it tells the user: curves
out of the drawing plane kept as they came, curves at a height keeping it,
every attribute a path takes over from its source, block references whose
content cannot all be placed, splines whose knots are equal within
rounding, and the printout as a user reads it. Each case is checked by
what the written file holds.
"""
import json
import math
import os
import shutil
import subprocess

import ezdxf
from ezdxf.entities.dxfgfx import acdb_entity

from test_dxf import PYTHON, ROOT, TOOL, ToolCase, vertices


def _points(e):
    """the points that place an entity, to compare one kept as it came"""
    t = e.dxftype()
    if t == "LINE":
        return [tuple(e.dxf.start), tuple(e.dxf.end)]
    if t == "POLYLINE":
        return [tuple(v.dxf.location) for v in e.vertices]
    if t == "SPLINE":
        return [tuple(p) for p in e.control_points]
    return [tuple(e.dxf.center)]


class CurvesOutOfThePlane(ToolCase):
    def test_curves_that_rise_are_kept_and_level_ones_keep_their_height(self):
        # (what, add it, the height its path lies at or None: kept as it came)
        cases = [
            ("a 3D wireframe's line", lambda m: m.add_line((0, 0, 0), (5, 0, 3)), None),
            ("a line at one height", lambda m: m.add_line((0, 1, 5), (5, 1, 5)), 5.0),
            ("a survey breakline", lambda m: m.add_polyline3d([(0, 2, 10), (4, 2, 10.5), (8, 3, 9.75)]), None),
            ("a 3D polyline at one height", lambda m: m.add_polyline3d([(0, 3, 2), (4, 3, 2), (4, 6, 2)]), 2.0),
            ("a circle at a height", lambda m: m.add_circle((20, 0, 3), 2), 3.0),
            ("an arc seen from below", lambda m: m.add_arc((20, 5, -2), 2, 0, 90,
                                                            dxfattribs={"extrusion": (0, 0, -1)}), 2.0),
            ("a tilted circle", lambda m: m.add_circle((30, 0, 0), 2, dxfattribs={"extrusion": (0, 1, 1)}), None),
            ("a 2D polyline at an elevation", lambda m: m.add_polyline2d([(0, 9), (4, 9), (4, 12)],
                                                                         dxfattribs={"elevation": (0, 0, 7)}), 7.0),
            ("a line in the plane", lambda m: m.add_line((0, 20), (5, 20)), 0.0),
        ]
        later = [
            ("a spline that rises", lambda m: m.add_spline([(0, 30, 0), (2, 32, 1), (4, 30, 0), (6, 32, 0)]), None),
            ("a spline at a height", lambda m: m.add_spline([(0, 35, 4), (2, 37, 4), (4, 35, 4), (6, 37, 4)]),
             4.0),
            ("an ellipse at a height", lambda m: m.add_ellipse((20, 30, -1.5), (3, 0, 0), 0.5), -1.5),
            ("an LWPOLYLINE at an elevation", lambda m: m.add_lwpolyline([(0, 40), (3, 41)],
                                                                         dxfattribs={"elevation": 2.5}), 2.5),
        ]
        for version, table in (("R12", cases), ("R2010", cases + later)):
            with self.subTest(version):
                doc = ezdxf.new(version)
                msp = doc.modelspace()
                made = [(what, add(msp), z) for what, add, z in table]
                out, printed = self.explode(doc, "--count", "4", "--reduce", "off", name=f"{version}.dxf")
                written = list(out.modelspace())
                self.assertEqual(len(written), len(made))
                for (what, src, z), got in zip(made, written):
                    with self.subTest(what):
                        if z is None:
                            self.assertEqual((got.dxftype(), got.dxf.handle), (src.dxftype(), src.dxf.handle))
                            self.assertEqual(_points(got), _points(src))
                            self.assertIn(f"{src.dxftype()} #{src.dxf.handle}", printed)
                        elif version == "R12":
                            self.assertEqual((got.dxftype(), got.get_mode()), ("POLYLINE", "AcDb2dPolyline"))
                            self.assertEqual(got.dxf.elevation.z, z)
                        else:
                            self.assertEqual(got.dxftype(), "LWPOLYLINE")
                            self.assertEqual(got.dxf.elevation, z)
                self.assertIn("not in a plane parallel to the drawing plane: points at different heights",
                              printed)


def _common_attributes(doc):
    """a value for every attribute that graphic entities share (but the
    layout they are in), each other than its default, and the thickness"""
    doc.layers.add("Edges")
    doc.linetypes.add("DASHED", [0.6, 0.5, -0.1])
    values = {"layer": "Edges", "color": 1, "linetype": "DASHED", "thickness": 0.75}
    if doc.dxfversion > "AC1009":
        # (ezdxf writes no VISUALSTYLE it can read back: the handle names the
        # visual styles' dictionary, which is all the path must carry)
        values.update({
            "true_color": 0x123456, "color_name": "PANTONE$512", "lineweight": 35, "ltscale": 2.5,
            "transparency": 0x02000080, "invisible": 1, "shadow_mode": 2,
            "material_handle": doc.materials.get("Global").dxf.handle,
            "visualstyle_handle": doc.rootdict["ACAD_VISUALSTYLE"].dxf.handle,
            "plotstyle_enum": 3, "plotstyle_handle": doc.rootdict["ACAD_PLOTSTYLENAME"]["Normal"].dxf.handle})
    return values


class WhatAPathKeeps(ToolCase):
    def test_every_common_attribute_of_the_source_is_on_its_path(self):
        # and on an entity EXPL leaves as it came
        sources = {
            "LINE": lambda m, a: m.add_line((0, 0), (4, 0), dxfattribs=a),
            "ARC": lambda m, a: m.add_arc((0, 5), 2, 0, 120, dxfattribs=a),
            "CIRCLE": lambda m, a: m.add_circle((6, 5), 2, dxfattribs=a),
            "ELLIPSE": lambda m, a: m.add_ellipse((12, 5), (3, 0), 0.5, dxfattribs=a),
            "SPLINE": lambda m, a: m.add_spline([(0, 10), (2, 12), (4, 10), (6, 12)], dxfattribs=a),
            "LWPOLYLINE": lambda m, a: m.add_lwpolyline([(0, 15), (4, 15), (4, 18, 0, 0, 0.5)], dxfattribs=a),
            "2D POLYLINE": lambda m, a: m.add_polyline2d([(0, 20), (4, 20), (4, 23)], dxfattribs=a),
            "3D POLYLINE": lambda m, a: m.add_polyline3d([(0, 25), (4, 25), (4, 28)], dxfattribs=a),
            "TEXT": lambda m, a: m.add_text("kept as it came", dxfattribs=a),
        }
        shared = {name for name in acdb_entity.attribs if name != "paperspace"}
        for version in ("R12", "R2010"):
            doc = ezdxf.new(version)
            values = _common_attributes(doc)
            if version != "R12":
                self.assertEqual(shared - set(values), set(), "an attribute the table lacks")
            msp = doc.modelspace()
            made = []
            for kind, add in sources.items():
                if version == "R12" and kind in ("ELLIPSE", "SPLINE", "LWPOLYLINE"):
                    continue
                src = add(msp, {})
                for key, value in values.items():
                    if src.dxf.is_supported(key):
                        src.dxf.set(key, value)
                made.append((kind, src))
            src = self.path(f"{version}.dxf")
            doc.saveas(src)
            if "invisible" in values:
                # ezdxf reads an entity's visibility but does not write it:
                # put it in as drafting programs write it
                with open(src) as f:
                    text = f.read()
                at = text.index("\nENTITIES\n")
                text = text[:at] + text[at:].replace("100\nAcDbEntity\n", "100\nAcDbEntity\n 60\n1\n")
                with open(src, "w") as f:
                    f.write(text)
            proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src,
                                   "--count", "3", "--reduce", "off"], capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            out = ezdxf.readfile(src[:-4] + "_expl.dxf")
            for (kind, src), path in zip(made, out.modelspace()):
                self.assertEqual(path.dxftype(), "TEXT" if kind == "TEXT" else
                                 "POLYLINE" if version == "R12" else "LWPOLYLINE")
                for key, value in values.items():
                    if src.dxf.is_supported(key):
                        with self.subTest(version=version, source=kind, attribute=key):
                            self.assertEqual(path.dxf.get(key), value)
            self.assertEqual([f.message for f in out.audit().fixes], [], version)


class SplinesAsExportersWriteThem(ToolCase):
    def test_knots_equal_or_zero_within_rounding_are_taken_as_such(self):
        # clamped splines over [0, 2] and [0, 3]; exporters write their knots
        # with rounding errors: a first zero of -3.4e-13, end knots that
        # differ by 1e-13
        control = [(0, 0), (1, 2), (3, 2), (4, 0), (6, 1)]
        cubic = [0, 0, 0, 0, 1, 2, 2, 2, 2]
        quadratic = [0, 0, 0, 1, 2, 3, 3, 3]
        # (what, degree, knots as written, knots as meant)
        cases = [("first knot -3.4e-13", 3, [-3.4e-13] + cubic[1:], cubic),
                 ("end knots apart by rounding", 3, cubic[:5] + [2 - 2e-13, 2, 2 - 1e-13, 2 + 4e-13], cubic),
                 ("every knot scaled, the first off", 3, [-4e-10] + [k * 1000.0 for k in cubic[1:]], cubic),
                 ("quadratic, first knot -3.4e-13", 2, [-3.4e-13] + quadratic[1:], quadratic)]
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        for n, (_, degree, written, _) in enumerate(cases):
            spline = msp.add_open_spline([(x, y + 5 * n) for x, y in control], degree=degree)
            spline.knots = written
        out, printed = self.explode(doc, "--count", "8", "--reduce", "off")
        self.assertNotIn("kept as it came", printed)
        for n, ((what, degree, _, meant), path) in enumerate(zip(cases, out.modelspace())):
            with self.subTest(what):
                self.assertEqual(path.dxftype(), "LWPOLYLINE")
                curve = ezdxf.math.BSpline([(x, y + 5 * n) for x, y in control], order=degree + 1, knots=meant)
                dense = [(p.x, p.y) for p in curve.approximate(2000)]
                nodes = vertices(path)
                self.assertEqual(len(nodes), 9)
                self.assertLess(math.dist(nodes[0], (0, 5 * n)), 1e-5)
                self.assertLess(math.dist(nodes[-1], (6, 1 + 5 * n)), 1e-5)
                for node in nodes:
                    self.assertLess(min(math.dist(node, q) for q in dense), 2e-3, node)

class BlocksThatCannotBePlaced(ToolCase):
    def test_a_reference_whose_content_cannot_all_be_placed_stays_whole(self):
        # ezdxf cannot copy a 3DSOLID: a reference to a block that holds
        # one, directly or nested, stays as it came; the one beside them is
        # replaced as before
        doc = ezdxf.new("R2010")
        inner = doc.blocks.new("INNER")
        inner.add_circle((0, 0), 1)
        inner.new_entity("3DSOLID", {})
        outer = doc.blocks.new("OUTER")
        outer.add_line((0, 0), (2, 0))
        outer.add_blockref("INNER", (5, 0))
        plain = doc.blocks.new("PLAIN")
        plain.add_line((0, 0), (1, 0))
        msp = doc.modelspace()
        nested = msp.add_blockref("OUTER", (0, 0))
        direct = msp.add_blockref("INNER", (20, 0), dxfattribs={"xscale": 2})
        replaced = msp.add_blockref("PLAIN", (0, 10))
        # a reference to a block the drawing lacks (which ezdxf's audit
        # would delete) made the job fail
        missing = msp.add_blockref("PLAIN", (0, 40))
        missing.dxf.name = "MISSING"
        out, printed = self.explode(doc, "--count", "4", "--reduce", "off", "--blocks")
        got = list(out.modelspace())
        self.assertEqual([(e.dxftype(), e.dxf.handle) for e in got[:2]],
                         [("INSERT", nested.dxf.handle), ("INSERT", direct.dxf.handle)])
        self.assertEqual([e.dxftype() for e in got[2:]], ["LWPOLYLINE", "INSERT"])
        self.assertEqual(got[3].dxf.handle, missing.dxf.handle)
        self.assertEqual(vertices(got[2]), [(0, 10), (0.25, 10), (0.5, 10), (0.75, 10), (1, 10)])
        self.assertNotIn(replaced.dxf.handle, [e.dxf.handle for e in got])
        self.assertEqual([e.dxftype() for e in out.blocks.get("INNER")], ["CIRCLE", "3DSOLID"])
        self.assertIn(f"INSERT #{nested.dxf.handle} (--blocks: its content cannot be placed: in block OUTER, "
                      "block INNER holds a 3DSOLID, which ezdxf cannot copy)", printed)
        self.assertIn(f"INSERT #{direct.dxf.handle} (--blocks: its content cannot be placed: block INNER holds "
                      "a 3DSOLID", printed)
        self.assertIn(f"INSERT #{missing.dxf.handle} (--blocks: its content cannot be placed: the drawing does not "
                      "define its block MISSING)", printed)
        self.assertIn("block references: 1 INSERT replaced by its content\n", printed)


class ThePrintoutAsAUserReadsIt(ToolCase):
    def title_block(self):
        """a sheet's worth of what a title block holds: 40 lines too short
        for a path by length 0.2, 3 hatches, 8 texts whose line type the
        drawing lacks (the audit resets each); one line too long for EXPL
        and a polyline two of whose three segments are"""
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        short = [msp.add_line((i, 0), (i + 0.05, 0)) for i in range(40)]
        for i in range(3):
            msp.add_hatch().paths.add_polyline_path([(i, 5), (i + 1, 5), (i + 1, 6)], is_closed=True)
        for i in range(8):
            msp.add_mtext("ref", dxfattribs={"insert": (i, 10), "linetype": "GONE"})
        long_line = msp.add_line((0, 20), (2000, 20))
        poly = msp.add_lwpolyline([(0, 30), (1600, 30), (1601, 30), (1601, 1630)])
        return doc, short, long_line, poly

    def test_lines_of_one_reason_are_grouped_and_every_one_is_named_on_request(self):
        doc, short, long_line, poly = self.title_block()
        src = self.path("sheet.dxf")
        doc.saveas(src)
        runs = {}
        for every in (False, True):
            proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src,
                                   "--length", "0.2", "--reduce", "off"] + (["--list-all"] if every else []),
                                  capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            runs[every] = proc.stdout
        out = ezdxf.readfile(self.path("sheet_expl.dxf"))
        got = list(out.modelspace())
        self.assertEqual([e.dxf.handle for e in got[:40]], [e.dxf.handle for e in short])
        self.assertEqual([e.dxftype() for e in got[40:]], ["HATCH"] * 3 + ["MTEXT"] * 8 + ["LINE", "LWPOLYLINE"])
        self.assertEqual(got[51].dxf.handle, long_line.dxf.handle)
        self.assertEqual(vertices(got[52])[-2:], [(1601, 30), (1601, 1630)])  # its last segment refused, kept

        grouped = runs[False]
        first = ", ".join(f"#{e.dxf.handle}" for e in short[:5])
        self.assertIn(f"kept as it came: 40 LINEs (too few segments for a path: EXPL leaves such a curve as it is, "
                      f"without a warning): {first} and 35 more\n", grouped)
        self.assertIn("kept as it came: 3 HATCHes (a type EXPL does not read): ", grouped)
        self.assertRegex(grouped, r"changed by the audit, 8 times: Removed undefined linetype gone in MTEXT: "
                                  r"(#[0-9A-F]+, ){4}#[0-9A-F]+ and 3 more\n")
        self.assertIn("--list-all names every entity on a line of its own", grouped)
        self.assertLess(len(grouped.splitlines()), 25)
        every = runs[True]
        for e in short:
            self.assertIn(f"kept as it came: LINE #{e.dxf.handle} (too few segments for a path", every)
        self.assertEqual(len([l for l in every.splitlines() if l.startswith("changed by the audit: Removed")]), 8)
        self.assertNotIn("--list-all", every)

        for printed in grouped, every:
            # a warning for each refused curve and segment, the polyline converted in part
            self.assertIn('"Too many nodes!" shown 3 times, once for each curve and each polyline segment that '
                          "would need more than 7493 segments; they belong to 2 entities (1 kept as it came, "
                          "1 converted in part)\n", printed)
            self.assertIn(f'refused: LINE #{long_line.dxf.handle} ("Too many nodes!"): kept as it came', printed)
            self.assertIn(f"partly converted: LWPOLYLINE #{poly.dxf.handle}: 2 of its 3 segments refused", printed)
            row = [l for l in printed.splitlines() if l.startswith("LWPOLYLINE")][0].split()
            self.assertEqual(row[1:5], ["1", "1", "0", "0"])

    def test_the_librarys_words_in_a_reason_read_as_in_an_error_line(self):
        # a SPLINE without points in a block (the audit keeps those of model
        # space out of EXPL's way): ezdxf's "... fit points." is quoted as
        # every error line quotes the library, without its full stop
        doc = ezdxf.new("R2010")
        block = doc.blocks.new("B")
        block.add_spline()
        block.add_line((0, 0), (1, 0))
        doc.modelspace().add_blockref("B", (0, 0))
        out, printed = self.explode(doc, "--count", "2", "--blocks", "--report", self.path("r.json"))
        self.assertEqual([e.dxftype() for e in out.modelspace()], ["SPLINE", "LWPOLYLINE"])
        with open(self.path("r.json")) as f:
            records = json.load(f)["drawings"][0]["entities"]
        said = ("cannot be read: its knots, weights and control points do not make a spline (ezdxf: Construction "
                "tool requires control- or fit points)")
        (kept,) = [r for r in records if r["outcome"] == "kept"]
        self.assertEqual((kept["type"], kept["reason"]), ("SPLINE", said))
        self.assertIn(f"kept as it came: SPLINE #{kept['handle']} ({said})\n", printed)

    def test_a_setting_that_is_no_number_says_which_and_why(self):
        for args, said in ((["--count", "abc"], "--count: 'abc' is not a whole number of segments"),
                           (["--count", "2.5"], "--count: '2.5' is not a whole number of segments"),
                           (["--count", "99999999999"], "--count: 99999999999 does not fit a 32-bit integer"),
                           (["--length", "x"], "--length: 'x' is not a number"),
                           (["--tolerance", "1e40"], "--tolerance: 1e40 is too large for the host's 32-bit reals")):
            with self.subTest(args):
                proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state,
                                       self.path("plan.dxf"), *args], capture_output=True, text=True)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stderr.splitlines()[-1], f"main.sh: error: {said}")
                self.assertEqual(os.listdir(self.dir), [])


CORPUS = os.path.join(ROOT, "samples", "corpus")


class PublicDrawings(ToolCase):
    """drawings from other projects' test data (samples/corpus/PROVENANCE.txt)"""

    def run_on(self, name, *args):
        src = self.path(name)
        shutil.copy(os.path.join(CORPUS, name), src)
        proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src, *args],
                              capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        return ezdxf.readfile(src), ezdxf.readfile(src[:-4] + "_expl.dxf"), proc.stdout

    def test_a_laser_measures_3d_lines_are_kept_as_they_came(self):
        # they were flattened to the drawing plane
        source, out, printed = self.run_on("r2000_ez_it_Leica_Disto_S910.dxf", "--length", "0.2")
        came = {e.dxf.handle: e for e in source.modelspace()}
        lines = [e for e in came.values() if e.dxftype() == "LINE"]
        self.assertTrue(lines and all(e.dxf.start.z != e.dxf.end.z for e in lines))
        self.assertEqual(sorted((e.dxftype(), e.dxf.handle) for e in out.modelspace()),
                         sorted((e.dxftype(), h) for h, e in came.items()))
        for e in out.modelspace().query("LINE"):
            self.assertEqual((e.dxf.start, e.dxf.end), (came[e.dxf.handle].dxf.start, came[e.dxf.handle].dxf.end))
        self.assertIn(f"kept as it came: {len(lines)} LINEs (not in a plane parallel to the drawing plane: points at "
                      "different heights): #", printed)

    def test_a_polyline_refused_in_part_is_converted_in_part(self):
        # a georeferenced outline 30 000 units long: 7 of its 15 straight
        # segments would need more than 7493 segments of 0.2
        source, out, printed = self.run_on("ez_tests_test_01_dxf_entities_houses_of_parliament_georeferenced.dxf", "--length", "0.2",
                                           "--reduce", "on", "--tolerance", "0.05")
        (outline,) = source.modelspace()
        (path,) = out.modelspace()
        self.assertEqual(path.dxftype(), "LWPOLYLINE")
        self.assertNotEqual(path.dxf.handle, outline.dxf.handle)
        # straight segments, reduced: the path's nodes are the outline's vertices
        want, got = vertices(outline), vertices(path)
        self.assertEqual(len(got), len(want))
        for p, q in zip(got, want):
            self.assertLess(math.dist(p, q), 1e-2)
        row = [l for l in printed.splitlines() if l.startswith("LWPOLYLINE")][0].split()
        self.assertEqual(row[1:5], ["1", "1", "0", "0"])
        self.assertIn('"Too many nodes!" shown 7 times, once for each curve and each polyline segment that would '
                      "need more than 7493 segments; they belong to 1 entity (1 converted in part)", printed)
        self.assertIn(f"partly converted: LWPOLYLINE #{outline.dxf.handle}: 7 of its 15 segments refused", printed)


class MainScript(ToolCase):
    def test_with_a_drawing_it_prints_what_concerns_the_drawing(self):
        # the demonstration session and the build's lines came first
        doc = ezdxf.new("R2010")
        doc.modelspace().add_circle((0, 0), 1)
        src = self.path("plan.dxf")
        doc.saveas(src)
        main = os.path.join(os.path.dirname(TOOL), "..", "tools", "main.sh")
        proc = subprocess.run(["sh", main, "--count", "6", src, "--host", "native", "--state-dir", self.state,
                               "--no-png"], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(proc.stdout.splitlines()[0], f"EXPL on {src}")
        self.assertNotIn("session", proc.stdout)
        self.assertEqual(proc.stderr, "")
        self.assertEqual(len(vertices(ezdxf.readfile(self.path("plan_expl.dxf")).modelspace()[0])), 6)
