"""What the main job offers scripts and viewers besides its table: its
version, a quiet run, the JSON report of each entity, and pictures in the
format their names ask for, the vector ones with every node marked and
each path titled with the entity it was made of.
"""
import ast
import json
import math
import os
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

import ezdxf

from test_dxf import HOST, PYTHON, ROOT, TOOL, ToolCase, run_tool

sys.path.insert(0, os.path.join(ROOT, "frontend"))
from dxf import hostlines, picture  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"


def report_drawing():
    """an arc whose middle node a coarse tolerance drops, a line reduced to
    its ends, a circle, a point and a hatch"""
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    msp.add_arc((0, 0), 1, 0, 180)
    msp.add_line((5, 0), (9, 0))
    msp.add_circle((20, 0), 1)
    msp.add_point((30, 0))
    hatch = msp.add_hatch()
    hatch.paths.add_polyline_path([(40, 0), (41, 0), (41, 1)], is_closed=True)
    return doc


class Conventions(ToolCase):
    def test_version_is_the_about_box_and_the_projects(self):
        about = subprocess.run([HOST, "-"], input="load\nabout\n", capture_output=True, text=True, cwd=self.dir)
        rows = [r.text for r in hostlines.records(about.stdout.splitlines()) if isinstance(r, hostlines.Row)]
        shown = next(filter(None, (re.fullmatch(r"Explode commands version ([0-9.]+):", r) for r in rows)), None)
        self.assertIsNotNone(shown, about.stdout)
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            project = re.search(r"project\(explode VERSION ([0-9.]+)", f.read()).group(1)
        done = subprocess.run([PYTHON, TOOL, "--version"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [f"explode.dll {shown.group(1)} (the add-on, as its about box "
                                                    f"shows it), project {project}"])

    def test_quiet_prints_the_final_line_and_errors_only(self):
        src = self.path("q.dxf")
        report_drawing().saveas(src)
        done = run_tool(src, "--quiet", "--no-png", state_dir=self.state)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)
        self.assertRegex(done.stdout, r"^.*q\.dxf: 3 converted, 2 unchanged, 0 refused, \d+ nodes; wrote .*q_expl\.dxf")
        with open(self.path("bad.dxf"), "w") as f:
            f.write("no drawing\n")
        done = run_tool(self.path("bad.dxf"), "--quiet", state_dir=self.state)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)

    def test_report_holds_each_entity_as_the_written_file_does(self):
        src = self.path("r.dxf")
        report_drawing().saveas(src)
        rows = {}
        for settings in (("--count", "2", "--reduce", "on", "--tolerance", "1.5"), ("--count", "2", "--reduce", "off")):
            done = run_tool(src, "--no-png", "--report", self.path("r.json"), *settings, state_dir=self.state)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(self.path("r.json")) as f:
                got = json.load(f)
            self.assertEqual(len(got["drawings"]), 1)
            d = got["drawings"][0]
            self.assertEqual((d["status"], d["error"]), ("ok", None))
            out = ezdxf.readfile(self.path("r_expl.dxf"))
            by_handle = {e["handle"]: e for e in d["entities"]}
            self.assertEqual(len(by_handle), len(report_drawing().modelspace()))
            paths = out.modelspace().query("LWPOLYLINE")
            self.assertEqual(sorted(len(p) for p in paths),
                             sorted(e["nodes_after"] for e in d["entities"] if e["outcome"] == "converted"))
            self.assertEqual(d["totals"]["nodes_after"], sum(len(p) for p in paths))
            rows[settings[3]] = {e["type"]: e for e in d["entities"]}
        on, off = rows["on"], rows["off"]
        # the half circle of radius 1 in two segments: its middle node, 1
        # from the chord, goes within 1.5
        self.assertEqual((on["ARC"]["nodes_before"], on["ARC"]["nodes_after"]), (3, 2))
        self.assertAlmostEqual(on["ARC"]["largest_drop"], 1.0, places=5)
        self.assertEqual((on["LINE"]["nodes_before"], on["LINE"]["nodes_after"]), (3, 2))
        self.assertAlmostEqual(on["LINE"]["largest_drop"], 0.0, places=6)
        # the circle's two nodes are too few for a closed path
        for kind, outcome in (("CIRCLE", "unchanged"), ("POINT", "unchanged"), ("HATCH", "kept")):
            self.assertEqual((on[kind]["outcome"], on[kind]["largest_drop"]), (outcome, None), kind)
        self.assertIn("reason", on["HATCH"])
        self.assertEqual([off[k]["largest_drop"] for k in ("ARC", "LINE")], [0.0, 0.0])
        self.assertEqual([off[k]["nodes_after"] for k in ("ARC", "LINE")], [3, 3])


def small_circles(n=40):
    """n x n circles of radius 0.05, 10 apart: drawn at the picture's size
    their nodes lie a fraction of a pixel apart"""
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    paths = []
    for i in range(n):
        for j in range(n):
            cx, cy = 10.0 * i, 10.0 * j
            paths.append(msp.add_lwpolyline([(cx + 0.05 * math.cos(k * math.pi / 6), cy + 0.05 * math.sin(k * math.pi / 6))
                                             for k in range(12)], close=True))
    return doc, paths


class VectorPictures(ToolCase):
    def test_every_node_is_marked_in_vector_pictures_and_parts_when_zoomed(self):
        doc, paths = small_circles()
        nodes = sum(len(p) for p in paths)
        for fmt in ("png", "svg", "pdf"):
            with self.subTest(fmt):
                pic = picture.Picture("", "", fmt)
                pic.draw_before(doc)
                pic.draw_after(doc, paths)
                marks = [line for line in pic.after.lines if line.get_marker() == "o"]
                marked = sum(len(line.get_xdata()) for line in marks)
                if fmt == "png":
                    self.assertEqual(marked, 0, "the nodes lie too close to be told apart in a PNG")
                else:
                    self.assertEqual(marked, nodes)
                    # each marker smaller than its nodes' spacing: far enough
                    # zoomed in, they stand apart
                    (x0, _), (x1, _) = pic.after.transData.transform([(0, 0), (1, 0)])
                    gap_px = 2 * 0.05 * math.sin(math.pi / 12) * (x1 - x0)
                    self.assertLess(max(line.get_markersize() for line in marks) * picture.DPI / 72, gap_px / 2)
                pic.save(self.path("p." + fmt), "")
        with open(self.path("p.pdf"), "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")

    def test_svg_paths_are_titled_with_their_entity(self):
        src = self.path("t.dxf")
        report_drawing().saveas(src)
        done = run_tool(src, "--png", self.path("t.svg"), "--report", self.path("t.json"), state_dir=self.state)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("t.svg", done.stdout)
        with open(self.path("t.json")) as f:
            entities = json.load(f)["drawings"][0]["entities"]
        names = {f"{e['type']} #{e['handle']}" for e in entities}
        tree = ET.parse(self.path("t.svg"))
        halves = {}
        for n in (1, 2):
            axes = tree.getroot().find(f".//{SVG}g[@id='axes_{n}']")
            halves[n] = {t.text for t in axes.iter(f"{SVG}title")}
        # each entity drawn in both halves, an exploded one titled with its
        # source in the right half too, no path with a title of its own
        drawn = names - {n for n in names if n.startswith("POINT")}  # a point is a dot, no path
        self.assertEqual(halves[1], drawn)
        self.assertEqual(halves[2], drawn)
        out = ezdxf.readfile(self.path("t_expl.dxf"))
        self.assertFalse({f"LWPOLYLINE #{p.dxf.handle}" for p in out.modelspace().query("LWPOLYLINE")} & halves[2])


class Layout(unittest.TestCase):
    def test_every_module_says_what_it_does_and_the_package_names_each(self):
        # the package's docstring is the map of the job's stages and their
        # helpers: a module it does not name, or one that does not open with
        # what it does, is one a newcomer has to read whole to place
        package = os.path.join(ROOT, "frontend", "dxf")
        with open(os.path.join(package, "__init__.py"), encoding="utf-8") as f:
            listed = set(re.findall(r"\b([a-z_]+)\b", ast.get_docstring(ast.parse(f.read())) or ""))
        modules = sorted(n[:-3] for n in os.listdir(package) if n.endswith(".py") and n != "__init__.py")
        self.assertGreater(len(modules), 5)
        for name in modules:
            with self.subTest(name):
                with open(os.path.join(package, name + ".py"), encoding="utf-8") as f:
                    doc = ast.get_docstring(ast.parse(f.read()))
                self.assertTrue(doc and len(doc.split()) >= 8, f"{name}.py opens with no docstring that says what "
                                                                 "it does")
                self.assertIn(name, listed, f"{name}.py is not named in the package's docstring")
