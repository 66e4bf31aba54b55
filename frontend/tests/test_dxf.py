"""The DXF front end (frontend/explode_dxf.py) end to end with the native
stand-in host: drawings made here with ezdxf go in, the exploded DXF comes
out and is read back with ezdxf.

The nodes an exploded entity must carry come from the engine itself: each
case also hands the native host the same geometry as a drawing-file line
written out here by hand, and its path nodes are the expected vertices,
exactly, as 32-bit reals.

Run from the repository root after the build:
    /usr/bin/python3 -m unittest discover -s frontend/tests
"""
import io
import math
import os
import struct
import subprocess
import tempfile
import unittest

import ezdxf

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "frontend", "explode_dxf.py")
HOST = os.path.join(ROOT, "build", "native", "host")
PYTHON = "/usr/bin/python3"


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def real(v):
    return "%.9g" % f32(v)


def engine_nodes(host_lines, count, reduce, workdir):
    """{id: (closed, [(x, y), ...])} of the paths that EXPL makes of these
    drawing-file lines in the native host, with a fixed number of
    segments; the host's registry starts empty, so the dialog opens with
    the defaults (reduction on)"""
    drawing = os.path.join(workdir, "ref.txt")
    saved = os.path.join(workdir, "ref.out.txt")
    with open(drawing, "w") as f:
        f.write("\n".join(host_lines) + "\n")
    script = ["load", "notify 12", f"answer type 1033 {count}", "answer click 1030"]
    if not reduce:
        script.append("answer click 1034")
    script += ["answer press 1", "command EXPLOPT", f"drawing {drawing}", "select all", "command EXPL",
               f"save {saved}"]
    proc = subprocess.run([HOST, "-"], input="\n".join(script) + "\n", capture_output=True, text=True)
    if proc.returncode != 0:
        raise AssertionError("reference run failed:\n" + proc.stdout + proc.stderr)
    paths = {}
    with open(saved) as f:
        for line in f:
            w = line.split()
            if w[0] == "path":
                n = int(w[5])
                xy = [float(v) for v in w[6:6 + 2 * n]]
                paths[int(w[1])] = (w[3] == "closed", list(zip(xy[0::2], xy[1::2])))
    return paths


def joined(pieces, closed):
    """the nodes of the consecutive pieces of one polyline: a piece's last
    node (its end, at t = 1 as far as the parameter's steps reach) is the
    next piece's start vertex, and for a closed polyline the last piece's
    end is the first vertex"""
    pieces = list(pieces)
    out = []
    for i, nodes in enumerate(pieces):
        followed = i < len(pieces) - 1 or closed
        out += nodes[:-1] if followed else nodes
    return out


def run_tool(*args, state_dir):
    return subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", state_dir, *args],
                          capture_output=True, text=True)


def vertices(e):
    return [(x, y) for x, y in e.get_points("xy")]


class ToolCase(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(HOST):
            self.fail(f"{HOST} is missing: build first (./tools/build.sh)")
        self._tmp = tempfile.TemporaryDirectory(prefix="test_dxf.")
        self.dir = self._tmp.name
        self.state = os.path.join(self.dir, "state")  # the stored settings of these runs only

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def explode(self, doc, *args, name="in.dxf"):
        """saves the drawing, runs the tool on it, returns the output read
        back and the tool's printout, whose table must count the entities
        the written file holds"""
        src = self.path(name)
        doc.saveas(src)
        proc = run_tool(src, "--no-png", *args, state_dir=self.state)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        out = ezdxf.readfile(src[:-4] + "_expl.dxf")
        old = None if "--blocks" in args else {e.dxf.handle for e in doc.modelspace()}
        self.assert_counts_agree(out, proc.stdout, old)
        return out, proc.stdout

    def assert_counts_agree(self, out, printed, old_handles):
        """the table's counts against the written file: its entities, and
        unless block references were exploded (whose content is new too),
        the new paths and their nodes"""
        # entities, converted, unchanged, refused, nodes before, nodes after
        total = [int(v) for v in [l for l in printed.splitlines() if l.startswith("total")][0].split()[1:]]
        written = list(out.modelspace())
        self.assertEqual(total[0], len(written), "the table's entities against the file's")
        self.assertEqual(total[0], sum(total[1:4]))
        if old_handles is not None:
            new = [e for e in written if e.dxf.handle not in old_handles]
            # a polyline with a refused segment counts as refused, its other segments exploded
            self.assertLessEqual(total[1], len(new), "converted against the new paths")
            self.assertLessEqual(len(new), total[1] + total[3], "converted and refused against the new paths")
            self.assertEqual(total[5], sum(len(e.vertices) if e.dxftype() == "POLYLINE" else len(e) for e in new),
                             "nodes after against the new paths' vertices")


# What each supported type must become: the DXF entity made with ezdxf, and
# the same geometry as the host's drawing-file lines (several for a
# polyline: one per segment), with whether the result is closed.
def _add_cases(msp):
    cases = []

    def case(name, entity, host_lines, closed):
        cases.append((name, entity.dxf.handle, host_lines, closed))

    case("line", msp.add_line((1, 2), (4, 6)), ["line {id} 0 1 2 4 6"], False)
    case("arc", msp.add_arc((2, 1), 1.5, 30, 300), ["arc {id} 0 2 1 1.5 30 270"], False)
    case("arc across 0 degrees", msp.add_arc((0, 0), 2, 300, 60), ["arc {id} 0 0 0 2 300 120"], False)
    case("circle", msp.add_circle((-1, 3), 2.5), ["circle {id} 0 -1 3 2.5"], True)
    case("full ellipse", msp.add_ellipse((1, 1), (2, 1), 0.5),
         ["ellipse {id} 0 1 1 2 1 0.5 0 " + real(2 * math.pi)], True)
    case("partial ellipse", msp.add_ellipse((0, 0), (0, 3), 0.4, 0.5, 4.0),
         ["ellipse {id} 0 0 0 0 3 0.4 0.5 4"], False)
    wave = [(0, 0), (1, 2), (3, -1), (4, 1), (6, 0), (7, 2), (8, 0)]
    # 7 control points of a clamped cubic: its Bezier pieces, written out
    spline = msp.add_open_spline(wave)
    pieces = list(spline.construction_tool().bezier_decomposition())
    ctrl = [pieces[0][0]] + [p for piece in pieces for p in piece[1:]]
    case("open spline", spline,
         ["bezier {id} 0 open %d " % len(ctrl) + " ".join(f"{real(p.x)} {real(p.y)}" for p in ctrl)], False)
    loop = [(0, 0), (2, 0), (3, 2), (1, 3), (-1, 2), (-2, 0), (0, 0)]
    spline = msp.add_open_spline(loop)
    pieces = list(spline.construction_tool().bezier_decomposition())
    ctrl = [pieces[0][0]] + [p for piece in pieces for p in piece[1:]]
    case("closed spline", spline,
         ["bezier {id} 0 closed %d " % len(ctrl) + " ".join(f"{real(p.x)} {real(p.y)}" for p in ctrl)], True)
    # a half circle bulge (1) from (2, 0) to (2, 2): centre (2, 1), from -90 degrees, +180
    case("open lwpolyline with a bulge",
         msp.add_lwpolyline([(0, 0, 0, 0, 0), (2, 0, 0, 0, 1), (2, 2, 0, 0, 0), (0, 2, 0, 0, 0)], format="xyseb"),
         ["line {id} 0 0 0 2 0", "arc {id} 0 2 1 1 -90 180", "line {id} 0 2 2 0 2"], False)
    case("closed lwpolyline", msp.add_lwpolyline([(0, 0), (3, 0), (3, 1), (0, 1)], close=True),
         ["line {id} 0 0 0 3 0", "line {id} 0 3 0 3 1", "line {id} 0 3 1 0 1", "line {id} 0 0 1 0 0"], True)
    # bulge -1 from (0, 0) to (2, 0): a clockwise half circle over the top
    poly = msp.add_polyline2d([(0, 0), (2, 0), (4, 0)])
    poly.vertices[0].dxf.bulge = -1
    case("2d polyline with a bulge", poly, ["arc {id} 0 1 0 1 180 -180", "line {id} 0 2 0 4 0"], False)
    return cases


class SupportedTypes(ToolCase):
    def check_against_engine(self, count, reduce, args):
        doc = ezdxf.new("R2010")
        cases = _add_cases(doc.modelspace())
        host_lines, ids = [], {}
        for name, _, lines, _ in cases:
            ids[name] = []
            for line in lines:
                n = len(host_lines) + 1
                host_lines.append(line.format(id=n))
                ids[name].append(n)
        expected = engine_nodes(host_lines, count, reduce, self.dir)

        out, _ = self.explode(doc, *args)
        by_handle = {e.dxf.handle: e for e in out.modelspace()}
        new = [e for e in out.modelspace() if e.dxftype() == "LWPOLYLINE"]
        self.assertEqual(len(new), len(cases), [e.dxftype() for e in out.modelspace()])
        # the LWPOLYLINEs stand in the order of their sources
        for (name, handle, lines, closed), e in zip(cases, new):
            with self.subTest(name):
                self.assertNotIn(handle, by_handle, "the source is still there")
                pieces = [expected[i][1] for i in ids[name]]
                want = joined(pieces, closed) if len(pieces) > 1 else pieces[0]
                got = vertices(e)
                self.assertEqual(got, want)
                self.assertEqual(e.closed, closed)
                self.assertNotEqual(got[0], got[-1], "a vertex is repeated")

    def test_fixed_count_without_reduction_gives_the_engines_nodes(self):
        self.check_against_engine(7, False, ["--count", "7", "--reduce", "off"])

    def test_fixed_count_with_reduction_gives_the_engines_nodes(self):
        self.check_against_engine(40, True, ["--count", "40", "--reduce", "on", "--tolerance", "0.05"])

    def test_curves_seen_from_below_keep_their_place_and_direction(self):
        # extrusion -Z: ezdxf says where such a curve lies in the drawing
        # plane; the nodes must be its points at evenly spaced parameters,
        # from its start to its end
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        below = {"dxfattribs": {"extrusion": (0, 0, -1)}}
        arc = msp.add_arc((2, 1), 1.5, 30, 120, **below)
        ellipse = msp.add_ellipse((1, -2), (2, 1), 0.5, 0.3, 2.5, **below)
        count = 6
        expected = {
            "arc": list(arc.vertices([30 + 90 * i / count for i in range(count + 1)])),
            "ellipse": list(ellipse.construction_tool().vertices(
                [0.3 + 2.2 * i / count for i in range(count + 1)])),
        }
        out, _ = self.explode(doc, "--count", str(count), "--reduce", "off")
        paths = out.modelspace().query("LWPOLYLINE")
        self.assertEqual(len(paths), 2)
        for (name, want), e in zip(expected.items(), paths):
            with self.subTest(name):
                got = vertices(e)
                self.assertEqual(len(got), count + 1)
                for p, q in zip(got, want):
                    self.assertLess(math.dist(p, (q.x, q.y)), 1e-5, (got, want))

    def test_other_entities_are_kept_and_reported(self):
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        block = doc.blocks.new("MARK")
        block.add_line((0, 0), (1, 1))
        keep = {
            "INSERT": msp.add_blockref("MARK", (5, 5)),
            "HATCH": msp.add_hatch(color=2),
            "MTEXT": msp.add_mtext("two\\Plines", dxfattribs={"insert": (0, 8)}),
            "POINT": msp.add_point((1, 1), dxfattribs={"layer": "Marks"}),
            "TEXT": msp.add_text("label", dxfattribs={"insert": (2, 2), "height": 0.5}),
            "3D CIRCLE": msp.add_circle((0, 0), 1, dxfattribs={"extrusion": (0, 1, 1)}),
            # its major axis rises out of the plane: it is tilted, whatever its extrusion says
            "TILTED ELLIPSE": msp.add_ellipse((0, 0, 0), (1, 0, 1), 0.5),
            "HUGE LINE": msp.add_line((0, 0), (1e39, 0)),
        }
        keep["HATCH"].paths.add_polyline_path([(0, 0), (1, 0), (1, 1)], is_closed=True)
        msp.add_line((0, 0), (1, 0))
        out, printed = self.explode(doc, "--count", "4", "--reduce", "off")
        got = {e.dxf.handle: e for e in out.modelspace()}
        for what, e in keep.items():
            with self.subTest(what):
                self.assertIn(e.dxf.handle, got)
                self.assertEqual(got[e.dxf.handle].dxftype(), e.dxftype())
                self.assertEqual(got[e.dxf.handle].dxf.layer, e.dxf.layer)
        self.assertEqual(vertices(out.modelspace().query("LWPOLYLINE")[0]), [(0, 0), (0.25, 0), (0.5, 0),
                                                                             (0.75, 0), (1, 0)])
        self.assertEqual(got[keep["TEXT"].dxf.handle].dxf.text, "label")
        for t in ("INSERT", "HATCH", "MTEXT"):
            self.assertIn(f"kept as it came: {t} #{keep[t].dxf.handle}", printed)
        self.assertIn(f"kept as it came: CIRCLE #{keep['3D CIRCLE'].dxf.handle} (not in the drawing plane)", printed)
        self.assertIn(f"kept as it came: ELLIPSE #{keep['TILTED ELLIPSE'].dxf.handle} (not in the drawing plane)",
                      printed)
        self.assertIn(f"kept as it came: LINE #{keep['HUGE LINE'].dxf.handle} (its values do not fit", printed)

    def test_output_keeps_layer_and_colour_and_passes_the_audit(self):
        doc = ezdxf.new("R2010")
        doc.layers.add("Edges", color=3)
        msp = doc.modelspace()
        msp.add_circle((0, 0), 1, dxfattribs={"layer": "Edges", "color": 1})
        msp.add_lwpolyline([(0, 0, 0, 0, 0.5), (1, 0, 0, 0, 0), (1, 1, 0, 0, 0)], format="xyseb",
                           dxfattribs={"layer": "Edges"})
        _add_cases(msp)
        self.explode(doc)  # the stored settings: by length 0.2, reduction on
        out = ezdxf.readfile(self.path("in_expl.dxf"))
        auditor = out.audit()
        self.assertEqual([e.message for e in auditor.errors], [])
        self.assertEqual([e.message for e in auditor.fixes], [])
        circle = out.modelspace().query("LWPOLYLINE")[0]
        self.assertEqual((circle.dxf.layer, circle.dxf.color), ("Edges", 1))
        self.assertEqual(out.modelspace().query("LWPOLYLINE")[1].dxf.layer, "Edges")


class SettingsAndCounts(ToolCase):
    def test_too_many_nodes_leaves_the_entity_and_is_counted(self):
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        line = msp.add_line((0, 0), (10, 0))
        msp.add_point((3, 3))
        out, printed = self.explode(doc, "--count", "7494", "--reduce", "off")
        self.assertEqual([e.dxftype() for e in out.modelspace()], ["LINE", "POINT"])
        self.assertEqual(out.modelspace()[0].dxf.handle, line.dxf.handle)
        total = [l for l in printed.splitlines() if l.startswith("total")][0].split()
        # entities, converted, unchanged, refused, nodes before, nodes after
        self.assertEqual(total[1:], ["2", "0", "1", "1", "0", "0"])
        self.assertIn('"Too many nodes!" shown 1 time\n', printed)

    def test_only_the_curve_too_long_counts_as_refused(self):
        # by length 0.2: 25000 segments refused; 0.01 long: no segment at all,
        # which is no refusal, whatever EXPL makes of it
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        msp.add_line((0, 1), (0.01, 1))
        long_line = msp.add_line((0, 0), (5000, 0))
        msp.add_line((0, 2), (1, 2))
        out, printed = self.explode(doc, "--length", "0.2", "--reduce", "off")
        row = [l for l in printed.splitlines() if l.startswith("LINE")][0].split()
        self.assertEqual(row[1:5], ["3", row[2], row[3], "1"])
        self.assertEqual(int(row[2]) + int(row[3]), 2)
        self.assertIn('"Too many nodes!" shown 1 time\n', printed)
        self.assertEqual(out.modelspace().query("LINE")[-1].dxf.handle, long_line.dxf.handle)
        self.assertNotIn(f"LINE #{long_line.dxf.handle} (too few segments", printed)
        self.assertIn(f'refused: LINE #{long_line.dxf.handle} ("Too many nodes!"): kept as it came', printed)

    def test_polyline_keeps_the_segment_that_was_refused(self):
        # by length 0.001: the first segment gets 1000 segments, the second
        # would need 10000 and is refused; the polyline keeps it as a segment
        doc = ezdxf.new("R2010")
        doc.modelspace().add_lwpolyline([(0, 0), (1, 0), (1, 10)])
        out, printed = self.explode(doc, "--length", "0.001", "--reduce", "off")
        got = vertices(out.modelspace()[0])
        self.assertEqual(len(got), 1002)
        self.assertEqual(got[0], (0, 0))
        self.assertEqual(got[-2:], [(1, 0), (1, 10)])
        # converted, in part: not counted as refused while the drawing changed
        total = [l for l in printed.splitlines() if l.startswith("total")][0].split()
        self.assertEqual(total[1:5], ["1", "1", "0", "0"])
        self.assertRegex(printed, r'partly converted: LWPOLYLINE #[0-9A-F]+: 1 of its 2 segments refused '
                                  r'\("Too many nodes!"\), kept as segments of its path, the rest exploded')
        self.assertIn('"Too many nodes!" shown 1 time, once for each curve and each polyline segment that would '
                      "need more than 7493 segments; it belongs to 1 entity (1 converted in part)", printed)

    def test_by_length_and_reduction_counts(self):
        # 2 long: 10 segments of 0.2 (11 nodes), all on the line: 2 remain
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((0, 0), (2, 0))
        out, printed = self.explode(doc, "--length", "0.2", "--reduce", "on", "--tolerance", "0.05")
        self.assertEqual(vertices(out.modelspace()[0]), [(0, 0), (2, 0)])
        total = [l for l in printed.splitlines() if l.startswith("total")][0].split()
        self.assertEqual(total[1:], ["1", "1", "0", "0", "11", "2"])
        self.assertIn("by length of segments 0.2; remove obsolete nodes on, tolerance 0.05", printed)

    def test_settings_given_once_are_stored_for_the_next_run(self):
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((0, 0), (1, 0))
        self.explode(doc, "--count", "3", "--reduce", "off")
        out, printed = self.explode(doc)
        self.assertEqual(len(vertices(out.modelspace()[0])), 4)
        self.assertIn("settings: by number of segments 3; remove obsolete nodes off", printed)
        out, printed = self.explode(doc, "--length", "0.5")
        self.assertEqual(len(vertices(out.modelspace()[0])), 3)
        out, printed = self.explode(doc, "--reduce", "off")
        self.assertIn("settings: by length of segments 0.5; remove obsolete nodes off", printed)

    def test_long_drawing_shows_progress_and_converts_everything(self):
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        for i in range(450):
            msp.add_line((0, i), (1, i + 0.5))
        for i in range(3):
            msp.add_mtext("kept", dxfattribs={"insert": (5, i)})
        src = self.path("long.dxf")
        doc.saveas(src)
        proc = run_tool(src, "--no-png", "--count", "2", "--reduce", "on", state_dir=self.state)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # 5 drawing files, in one host run; the progress counts entities, of one total
        shown = proc.stderr.splitlines()
        self.assertEqual(shown[-1], "EXPL on 450 of the drawing's 453 entities: 100% (450/450)")
        self.assertEqual([line.split("(")[1] for line in shown], ["100/450)", "200/450)", "300/450)", "400/450)",
                                                                  "450/450)"])
        out = ezdxf.readfile(self.path("long_expl.dxf"))
        self.assertEqual([len(e) if e.dxftype() == "LWPOLYLINE" else e.dxftype() for e in out.modelspace()],
                         [2] * 450 + ["MTEXT"] * 3)

    def test_picture_is_written_beside_the_drawing(self):
        doc = ezdxf.new("R2010")
        doc.modelspace().add_circle((0, 0), 1)
        src = self.path("pic.dxf")
        doc.saveas(src)
        proc = run_tool(src, state_dir=self.state)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(self.path("pic_expl.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


WINE_HOST = os.path.join(ROOT, "build", "win", "qorvex.exe")


@unittest.skipUnless(os.path.exists(WINE_HOST), "the Windows build of the stand-in host is not built")
class RealDllUnderWine(ToolCase):
    def test_sample_explodes_as_in_the_native_host(self):
        # a prefix of the tests' own, so that the stored settings of the
        # main job's prefix stay as they are
        prefix = os.path.join(ROOT, "build", "wineprefix-tests")
        settings = ["--length", "0.2", "--reduce", "on", "--tolerance", "0.05", "--no-png"]
        sample = os.path.join(ROOT, "samples", "sample.dxf")
        outs, tables = [], []
        for host in ("native", "wine"):
            out = self.path(f"{host}.dxf")
            proc = subprocess.run([PYTHON, TOOL, sample, "--host", host, "--out", out, "--state-dir", self.state,
                                   "--wineprefix", prefix, *settings], capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            outs.append([vertices(e) for e in ezdxf.readfile(out).modelspace().query("LWPOLYLINE")])
            tables.append([l for l in proc.stdout.splitlines() if l.startswith(("LINE", "SPLINE", "total"))])
        self.assertIn("qorvex.exe (Windows build under Wine, with explode.dll)", proc.stdout)
        self.assertEqual(tables[0], tables[1])
        native, wine = outs
        self.assertEqual([len(v) for v in native], [len(v) for v in wine])
        # the same add-on code; only the hosts' sine and cosine may differ in the last bit
        for a, b in zip(native, wine):
            for p, q in zip(a, b):
                self.assertLess(math.dist(p, q), 1e-6)


class BadInput(ToolCase):
    def write(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def good_dxf(self):
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((0, 0), (1, 0))
        p = self.path("good.dxf")
        doc.saveas(p)
        with open(p, "rb") as f:
            return f.read()

    def test_each_bad_input_gives_one_error_and_writes_nothing(self):
        good = self.good_dxf()
        lines = good.split(b"\n")
        at = lines.index(b"LINE")
        bad_code = lines[:]
        bad_code[at + 1] = b"abc"
        os.mkdir(self.path("folder.dxf"))
        # values no drawing can mean, put where a curve keeps its geometry
        curves = ezdxf.new("R2010")
        msp = curves.modelspace()
        msp.add_ellipse((0, 0), (1, 0), 0.4321, 0.1234, 2.5)
        msp.add_arc((0, 0), 1, 12.34, 80)
        msp.add_lwpolyline([(0, 0, 0, 0, 0.5678), (1, 0, 0, 0, 0), (2, 2)], format="xyseb")
        text = io.StringIO()
        curves.write(text)
        curves_text = text.getvalue()
        for value, where in (("nan", "0.4321"), ("inf", "12.34"), ("-inf", "0.1234"), ("1e300", "0.5678"),
                             ("1e300", "12.34"), ("nan", "0.5678")):
            self.write(f"{value}_{where}.dxf", curves_text.replace(f"\n{where}\n", f"\n{value}\n").encode())
        curves.saveas(self.path("binary.dxf"), fmt="bin")
        with open(self.path("binary.dxf"), "rb") as f:
            binary = f.read()
        table = [
            # file, what the error says after the file name
            ("missing.dxf", "no such file"),
            (self.write("notes.dxf", b"just some text\nand more\n"), "not a DXF file"),
            (self.write("empty.dxf", b""), "not a DXF file"),
            (self.write("cut.dxf", good[:len(good) // 2]), "damaged DXF"),
            (self.write("code.dxf", b"\n".join(bad_code)), "line %d" % (at + 2)),
            ("folder.dxf", "a folder without a DXF drawing"),  # a folder is a batch of its drawings
            ("nan_0.4321.dxf", "ELLIPSE #2F: ratio is nan"),
            ("inf_12.34.dxf", "ARC #30: start_angle is inf"),
            ("-inf_0.1234.dxf", "ELLIPSE #2F: start_param is -inf"),
            ("1e300_12.34.dxf", "ARC #30: start_angle 1e+300 is too large"),
            ("1e300_0.5678.dxf", "LWPOLYLINE #31: a bulge is too large"),
            ("nan_0.5678.dxf", "LWPOLYLINE #31: its points hold a value that is not a number"),
            (self.write("cut_binary.dxf", binary[:len(binary) * 2 // 3]), "ends before its EOF marker"),
            (self.write("section.dxf", curves_text.replace("ENTITIES", "ENTITXES", 1).encode()), "'ENTITXES'"),
            # a damaged object type: ezdxf's loader raises AttributeError, recover mode too
            (self.write("layout.dxf", curves_text.replace("  0\nLAYOUT\n", "  0\nLAYXUT\n", 1).encode()),
             "Invalid DXF attribute"),
        ]
        for name, says in table:
            with self.subTest(name):
                path = self.path(name)
                out_dxf, out_png = path[:-4] + "_expl.dxf", path[:-4] + "_expl.png"
                # good outputs of an earlier run must survive
                for p in (out_dxf, out_png):
                    with open(p, "w") as f:
                        f.write("earlier output")
                proc = run_tool(path, state_dir=self.state)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, "")
                err = proc.stderr.strip().splitlines()
                self.assertEqual(len(err), 1, proc.stderr)
                self.assertIn(path, err[0])
                self.assertIn(says, err[0])
                for p in (out_dxf, out_png):
                    with open(p) as f:
                        self.assertEqual(f.read(), "earlier output")
                self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.endswith(".tmp")), [])

    def test_an_output_that_cannot_be_written_replaces_nothing(self):
        src = self.path("good.dxf")
        self.good_dxf()
        out_dxf = self.path("good_expl.dxf")
        with open(out_dxf, "w") as f:
            f.write("earlier output")
        # the picture's folder is missing: the drawing must not be replaced either
        proc = run_tool(src, "--png", self.path("no/such/folder/x.png"), state_dir=self.state)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(len(proc.stderr.strip().splitlines()), 1, proc.stderr)
        self.assertIn("cannot be written", proc.stderr)
        with open(out_dxf) as f:
            self.assertEqual(f.read(), "earlier output")
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith(".tmp")], [])


if __name__ == "__main__":
    unittest.main()
