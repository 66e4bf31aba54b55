"""Drawings of every kind through the main job, each written file checked
by what it holds: every DXF version R12 to R2018, with a header or none,
$HANDLING absent, 0 or 1, ASCII with LF, CR LF, a lone CR or a UTF-8 byte
order mark, and binary; and the public drawings of samples/corpus/.

The drawings are made in this process and the jobs run side by side, one
per drawing (the job takes one drawing).
"""
import io
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor

import ezdxf
import numpy as np
from ezdxf import recover

from test_dxf import PYTHON, ROOT, TOOL, ToolCase

CORPUS = os.path.join(ROOT, "samples", "corpus")
CURVES = ("LINE", "ARC", "CIRCLE", "ELLIPSE", "SPLINE", "LWPOLYLINE", "POLYLINE")
PATHS = ("LWPOLYLINE", "POLYLINE")


def run_jobs(drawings, state, *args):
    """the main job on each drawing, side by side: {path: CompletedProcess}"""
    def one(src):
        return src, subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", state, "--no-png", src, *args],
                                   capture_output=True, text=True)
    with ThreadPoolExecutor(max(2, min(8, (os.cpu_count() or 2) // 2))) as pool:
        return dict(pool.map(one, drawings))


def total_row(printed):
    """entities, converted, unchanged, refused, nodes before, nodes after"""
    return [int(v) for v in [l for l in printed.splitlines() if l.startswith("total")][0].split()[1:]]


def nodes_of(e):
    if e.dxftype() == "LWPOLYLINE":
        return [(x, y) for x, y in e.get_points("xy")]
    return [(v.dxf.location.x, v.dxf.location.y) for v in e.vertices]


def farthest_off(nodes, curve) -> float:
    """how far the node farthest from the curve lies from it, in the plane;
    the curve is flattened finely into segments"""
    pts = np.array([(v.x, v.y) for v in curve], dtype=float)
    if len(pts) == 1:
        pts = np.vstack([pts, pts])
    a, b = pts[:-1], pts[1:]
    ab = b - a
    length2 = np.maximum((ab * ab).sum(axis=1), 1e-300)
    worst = 0.0
    for n in np.array(nodes, dtype=float):
        t = np.clip(((n - a) * ab).sum(axis=1) / length2, 0.0, 1.0)
        d = np.sqrt((((a + ab * t[:, None]) - n) ** 2).sum(axis=1)).min()
        worst = max(worst, float(d))
    return worst


def flattened(entity, size):
    """points on the entity's curve, exactly, close enough together that
    the chords between them stray less than 1e-6 of its size from it"""
    t = entity.dxftype()
    fine = max(size, 1e-9) * 1e-6
    if t == "LINE":
        return [entity.dxf.start, entity.dxf.end]
    if t in ("ARC", "CIRCLE", "ELLIPSE", "SPLINE"):
        return list(entity.flattening(fine))
    # a polyline: its segments one after the other, each arc exactly
    points = []
    for part in entity.virtual_entities():
        points += flattened(part, size)
    return points


def extent(points) -> float:
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return max(max(xs) - min(xs), max(ys) - min(ys), 1e-9)


class ReadBackCase(ToolCase):
    def assert_path_on(self, source, path, what):
        """the path lies on its source's curve, with its layer and colour"""
        self.assertIn(path.dxftype(), PATHS, what)
        self.assertEqual((path.dxf.layer, path.dxf.color), (source.dxf.layer, source.dxf.color), what)
        nodes = nodes_of(path)
        size = extent(nodes) if len(nodes) > 1 else 1.0
        far = max(abs(c) for p in nodes for c in p)
        off = farthest_off(nodes, flattened(source, size))
        self.assertLessEqual(off, 1e-4 * size + 1e-6 * far, f"{what}: a node {off:g} off its curve")


# -- the matrix ------------------------------------------------------------

VERSIONS = ("R12", "R2000", "R2004", "R2007", "R2010", "R2013", "R2018")
LINE_ENDS = ("LF", "CRLF", "CR", "BOM")


def every_curve(version):
    """a drawing of every curve kind the version has, a point and a text,
    each on a layer and in a colour of its own"""
    doc = ezdxf.new(version)
    msp = doc.modelspace()
    n = [0]

    def attribs():
        n[0] += 1
        doc.layers.add(f"L{n[0]}")
        return {"layer": f"L{n[0]}", "color": n[0]}

    msp.add_line((0, 0), (4, 1), dxfattribs=attribs())
    msp.add_arc((2, 2), 1.5, 20, 250, dxfattribs=attribs())
    msp.add_circle((-3, 1), 2, dxfattribs=attribs())
    msp.add_polyline2d([(0, 5, 0, 0, 0.5), (3, 5, 0, 0, 0), (3, 8, 0, 0, -1), (0, 8)], format="xyseb",
                       dxfattribs=attribs())
    msp.add_polyline3d([(5, 0, 0), (7, 1, 0), (8, 3, 0)], dxfattribs=attribs())
    if version != "R12":
        msp.add_ellipse((10, 0), (3, 1), 0.4, 0.3, 5.0, dxfattribs=attribs())
        msp.add_spline([(10, 5), (11, 7), (13, 4), (15, 6)], dxfattribs=attribs())
        msp.add_lwpolyline([(20, 0, 0, 0, 0.3), (24, 0, 0, 0, 0), (24, 3)], format="xyseb", close=True,
                           dxfattribs=attribs())
    msp.add_point((30, 30), dxfattribs=attribs())
    msp.add_text("label", dxfattribs={"insert": (31, 31), **attribs()})
    return doc


def drawing_bytes(doc, header: bool, handling, form: str) -> bytes:
    """the drawing as an exporter writes it: $HANDLING absent, 0 or 1 (R12
    has handles only with 1), with a HEADER section or without one, ASCII
    with the line end `form` (LF, CRLF, CR, or LF behind a byte order mark)
    or binary"""
    if handling is None:
        doc.header.hdrvars.pop("$HANDLING", None)
    else:
        doc.header["$HANDLING"] = handling
    if form == "binary":
        stream = io.BytesIO()
        doc.write(stream, fmt="bin")
        data = stream.getvalue()
        if not header:
            end = b"\x00ENDSEC\x00"
            at = data.index(end, 22) + len(end)
            data = data[:22] + data[at:]
        return data
    stream = io.StringIO()
    doc.write(stream)
    text = stream.getvalue()
    if not header:
        start = text.index("  0\nSECTION\n  2\nHEADER\n")
        end = text.index("  0\nENDSEC\n", start) + len("  0\nENDSEC\n")
        text = text[:start] + text[end:]
    return drawing_bytes_in(form, doc.encode(text))


def drawing_bytes_in(form: str, data: bytes) -> bytes:
    """ASCII DXF data of LF line ends with the line ends `form`"""
    if form == "CRLF":
        return data.replace(b"\n", b"\r\n")
    if form == "CR":
        return data.replace(b"\n", b"\r")
    if form == "BOM":
        return b"\xef\xbb\xbf" + data
    return data


class EveryKindOfDrawing(ReadBackCase):
    def test_every_version_header_handling_line_end_and_form(self):
        cases = {}
        for version in VERSIONS:
            for header in (True, False):
                for handling in (None, 0, 1):
                    for form in LINE_ENDS + ("binary",):
                        if form in ("CR", "BOM") and handling is not None:
                            continue  # a line end reads alike whatever the header holds: LF and CR LF show it
                        name = f"{version}_{'header' if header else 'none'}_{handling}_{form}.dxf"
                        src = os.path.join(self.dir, name)
                        with open(src, "wb") as f:
                            f.write(drawing_bytes(every_curve(version), header, handling, form))
                        cases[src] = (version, header, handling, form)
        # recover mode too: a HEADER section without its ENDSEC
        for version in ("R12", "R2010"):
            for form in LINE_ENDS:
                src = os.path.join(self.dir, f"{version}_damaged_{form}.dxf")
                with open(src, "wb") as f:
                    data = drawing_bytes(every_curve(version), True, 1, "LF")
                    f.write(drawing_bytes_in(form, without_header_endsec(data)))
                cases[src] = (version, True, "damaged", form)
        done = run_jobs(list(cases), self.state, "--count", "4", "--reduce", "off")
        written = {}
        for src, (version, header, handling, form) in cases.items():
            what = os.path.basename(src)
            with self.subTest(what):
                proc = done[src]
                self.assertEqual(proc.returncode, 0, what + ": " + proc.stdout + proc.stderr)
                self.assertEqual(proc.stderr, "", what)
                self.assertEqual("recovered: " in proc.stdout, handling == "damaged", what)
                out = ezdxf.readfile(src[:-4] + "_expl.dxf")
                # a header keeps its version; without one the drawing reads
                # as R12, or as R2000 where its entities have subclasses
                want = ezdxf.const.acad_release_to_dxf_version[version if header or version == "R12" else "R2000"]
                self.assertEqual(out.dxfversion, want, what)
                source = list(every_curve(version).modelspace())
                got = list(out.modelspace())
                self.assertEqual(len(got), len(source), what)
                for s, p in zip(source, got):
                    if s.dxftype() in CURVES:
                        self.assert_path_on(s, p, f"{what}: {s.dxftype()}")
                    else:
                        self.assertEqual(p.dxftype(), s.dxftype(), what)
                        self.assertEqual(p.dxf.layer, s.dxf.layer, what)
                self.assertEqual(got[-1].dxf.text, "label", what)
                curves = sum(1 for s in source if s.dxftype() in CURVES)
                table = total_row(proc.stdout)
                self.assertEqual(table[:4], [len(source), curves, len(source) - curves, 0], what)
                self.assertEqual(table[5], sum(len(nodes_of(p)) for p in got if p.dxftype() in PATHS), what)
                written[(version, header, handling, form)] = [(e.dxftype(), e.dxf.layer, nodes_of(e)
                                                               if e.dxftype() in PATHS else None) for e in got]
        # each way of ending lines gives the same drawing as LF
        for (version, header, handling, form), content in written.items():
            lf = written.get((version, header, handling, "LF"))
            if form in ("CRLF", "CR", "BOM") and lf is not None:
                self.assertEqual(content, lf, f"{version} {header} {handling} {form} against LF")


# -- the public drawings ---------------------------------------------------

def _source_of(path):
    """the drawing as the job reads it, its model space in order"""
    import sys
    sys.path.insert(0, os.path.join(ROOT, "frontend"))
    from dxf import read
    return read.read_dxf(path)


class PublicDrawings(ReadBackCase):
    def test_every_corpus_drawing_comes_through_whole(self):
        names = sorted(n for n in os.listdir(CORPUS) if n.lower().endswith(".dxf"))
        self.assertGreater(len(names), 80)
        for n in names:
            shutil.copy(os.path.join(CORPUS, n), self.dir)
        done = run_jobs([os.path.join(self.dir, n) for n in names], self.state)
        for n in names:
            src = os.path.join(self.dir, n)
            with self.subTest(n):
                proc = done[src]
                self.assertEqual(proc.returncode, 0, n + ": " + proc.stdout[-2000:] + proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                reading = _source_of(src)
                written = src[:-4] + "_expl.dxf"
                try:
                    out = ezdxf.readfile(written)
                except Exception:
                    self.assertTrue(reading.recovered, f"{n}: the output needs recover mode, its source did not")
                    out = recover.readfile(written)[0]
                source, got = list(reading.doc.modelspace()), list(out.modelspace())
                # nothing lost: entity for entity in order, each kept as it
                # came (its handle and type) or its path in its place
                self.assertEqual(len(got), len(source), n)
                paths = 0
                for s, p in zip(source, got):
                    what = f"{n}: {s.dxftype()} #{s.dxf.handle}"
                    if p.dxf.handle == s.dxf.handle:
                        self.assertEqual(p.dxftype(), s.dxftype(), what)
                        continue
                    self.assertIn(s.dxftype(), CURVES, what)
                    self.assert_path_on(s, p, what)
                    paths += 1
                table = total_row(proc.stdout)
                self.assertEqual(table[0], len(got), n)
                self.assertEqual(table[1] + table[3] >= paths >= table[1], True, f"{n}: {table} against {paths} paths")
                self.assertEqual(table[5], sum(len(nodes_of(p)) for s, p in zip(source, got)
                                               if p.dxf.handle != s.dxf.handle), n)


# -- versions and names ----------------------------------------------------

def r12_bytes(layer: bytes = b"L1", text: bytes = b"label") -> bytes:
    """an R12 drawing of a line and a circle on `layer` and a text, as bytes
    in its code page"""
    doc = ezdxf.new("R12")
    doc.layers.add("L1")
    msp = doc.modelspace()
    msp.add_line((0, 0), (4, 0), dxfattribs={"layer": "L1"})
    msp.add_circle((0, 0), 1, dxfattribs={"layer": "L1"})
    msp.add_text("label", dxfattribs={"layer": "L1"})
    data = doc.encode(io_text(doc))
    return data.replace(b"\n  8\nL1\n", b"\n  8\n" + layer + b"\n").replace(b"\n  2\nL1\n", b"\n  2\n" + layer + b"\n") \
        .replace(b"\n  1\nlabel\n", b"\n  1\n" + text + b"\n")


def io_text(doc) -> str:
    s = io.StringIO()
    doc.write(s)
    return s.getvalue()


def without_header_endsec(data: bytes) -> bytes:
    """the HEADER section without its ENDSEC: the normal read refuses it,
    recover mode reads it"""
    at = data.index(b"  0\nENDSEC\n")
    return data[:at] + data[at + len(b"  0\nENDSEC\n"):]


class VersionsAndNames(ReadBackCase):
    def test_version_strings_and_names_come_out_as_they_went_in(self):
        r12 = r12_bytes()
        # name: (bytes, written version, a line of the printout)
        versions = {
            "AC2.10": ("AC1009", "written as DXF R12 (AC1009): R2.10 (AC2.10) is older than any version ezdxf writes"),
            "AC1003": ("AC1009", "written as DXF R12 (AC1009): R2.6 (AC1003) is older"),
            "AC1006": ("AC1009", "written as DXF R12 (AC1009): R10 (AC1006) is older"),
            "XYZ": ("AC1009", "its header names the version 'XYZ', which no DXF version has: read and written as "
                              "DXF R12 (AC1009)"),
            "AC1012": ("AC1015", "ezdxf writes no R13 (AC1012), and reads it as R2000, which holds all it has"),
            "AC1014": ("AC1015", "ezdxf writes no R14 (AC1014), and reads it as R2000"),
            "AC1040": ("AC1032", "it names AC1040, newer than any version ezdxf knows"),
        }
        cases = {}
        for v, (want, line) in versions.items():
            cases[f"v_{v}.dxf"] = (r12.replace(b"$ACADVER\n  1\nAC1009\n", b"$ACADVER\n  1\n" + v.encode() + b"\n"),
                                   want, line)
        # a byte code page 1252 does not define, in a layer's name and a text
        cases["byte81.dxf"] = (r12_bytes(b"X\x81Z", b"A\x81C"), "AC1009", None)
        # an escape of a character beyond the code page, with letters among
        # its digits, beside one of its letters; recover mode decodes it
        cases["escape.dxf"] = (without_header_endsec(r12_bytes(b"\\U+017F\xe9")), "AC1009", "recovered")
        # a name ezdxf's audit calls invalid: read normally, kept
        cases["backslash.dxf"] = (r12_bytes(b"a\\b"), "AC1009", "kept as it came: LINE #")
        for name, (data, _, _) in cases.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        done = run_jobs([os.path.join(self.dir, n) for n in cases], self.state, "--count", "4", "--reduce", "off")
        for name, (data, want, line) in cases.items():
            with self.subTest(name):
                src = os.path.join(self.dir, name)
                proc = done[src]
                self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
                if line:
                    self.assertIn(line, proc.stdout)
                with open(src[:-4] + "_expl.dxf", "rb") as f:
                    written = f.read()
                out = (recover.read(io.BytesIO(written))[0] if name == "escape.dxf"
                       else ezdxf.readfile(src[:-4] + "_expl.dxf"))
                self.assertEqual(out.dxfversion, want)
                kinds = [e.dxftype() for e in out.modelspace()]
                path = "POLYLINE" if want == "AC1009" else "LWPOLYLINE"
                self.assertEqual(kinds, ["LINE", "CIRCLE", "TEXT"] if name == "backslash.dxf" else
                                 [path, path, "TEXT"])
                if name == "byte81.dxf":
                    self.assertIn(b"\n  8\nX\x81Z\n", written)
                    self.assertIn(b"\n  1\nA\x81C\n", written)
                    self.assertEqual({e.dxf.layer for e in out.modelspace()}, {"X\udc81Z"})
                elif name == "escape.dxf":
                    self.assertEqual({e.dxf.layer for e in out.modelspace()}, {"\u017f\xe9"})
                    self.assertIn(b"\\U+017F\xe9", written)
                elif name == "backslash.dxf":
                    self.assertEqual({e.dxf.layer for e in out.modelspace()}, {"a\\b"})
                    self.assertIn("found by the audit, kept as it is", proc.stdout)


class ReadersThatFail(ReadBackCase):
    def test_a_fault_of_the_reader_is_said_as_such_with_what_to_do(self):
        # layouts that refer to block records the drawing lacks, and no
        # block record that names them: nothing to mend them by, and both
        # of ezdxf's readers end in a KeyError
        with open(os.path.join(CORPUS, "ez_it_layout_broken_links.dxf"), "rb") as f:
            data = f.read()
        lines = data.split(b"\n")
        for i in range(0, len(lines) - 1, 2):
            if lines[i].strip() == b"340":
                lines[i + 1] = b"0"
        src = os.path.join(self.dir, "broken.dxf")
        with open(src, "wb") as f:
            f.write(b"\n".join(lines))
        proc = run_jobs([src], self.state)[src]
        self.assertEqual(proc.returncode, 1, proc.stdout)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
        self.assertIn(f"{src}: damaged DXF: ezdxf fails on something it holds (KeyError: ", proc.stderr)
        self.assertIn("a CAD program that reads it can save it again as DXF", proc.stderr)
        self.assertFalse(os.path.exists(src[:-4] + "_expl.dxf"))


# header variables that say when and as which copy a file was written
_STAMPS = (b"$TDCREATE", b"$TDUPDATE", b"$TDUCREATE", b"$TDUUPDATE", b"$TDINDWG", b"$TDUSRTIMER",
           b"$FINGERPRINTGUID", b"$VERSIONGUID")


def without_stamps(data: bytes) -> bytes:
    """the file's lines with the values of the time stamps and copy GUIDs
    and ezdxf's own stamp of when it wrote the file masked"""
    lines = data.split(b"\n")
    for i, line in enumerate(lines):
        if line.strip() in _STAMPS:
            lines[i + 2] = b"<stamp>"
        elif b" @ " in line and line.strip()[:1].isdigit():
            lines[i] = b"<stamp>"
    return b"\n".join(lines)


class SameDrawingSameFile(ReadBackCase):
    def test_the_written_file_does_not_depend_on_the_string_hashing(self):
        # ezdxf takes several things from sets of strings, whose order
        # Python's hashing changes from process to process: the classes
        # its writer adds for the types in use, a GROUP's members, the
        # arrow blocks it adds to a drawing of R13, the layouts its audit
        # removes; the file and the printout must not change with it
        drawings = [os.path.join(self.dir, n) for n in ("colors.dxf", "curves.dxf", "groups.dxf", "r13.dxf")]
        shutil.copy(os.path.join(CORPUS, "ez_colors.dxf"), drawings[0])
        every_curve("R2018").saveas(drawings[1])
        shutil.copy(os.path.join(CORPUS, "ez_it_groups.dxf"), drawings[2])
        shutil.copy(os.path.join(CORPUS, "ez_it_small_r13.dxf"), drawings[3])
        seeds = ("1", "2", "3", "4", "5", "6")

        def one(job):
            src, seed = job
            folder = os.path.join(self.dir, seed)
            os.makedirs(folder, exist_ok=True)
            out = os.path.join(folder, os.path.basename(src))
            proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png",
                                   "--out", out, src], capture_output=True, text=True,
                                  env=dict(os.environ, PYTHONHASHSEED=seed))
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            with open(out, "rb") as f:
                return job, (without_stamps(f.read()), proc.stdout.replace(folder, "<out>").split("\ntime:")[0])

        with ThreadPoolExecutor(8) as pool:
            written = dict(pool.map(one, [(d, s) for d in drawings for s in seeds]))
        for d in drawings:
            first = written[d, seeds[0]]
            self.assertIn(b"CLASSES", first[0])
            for s in seeds[1:]:
                self.assertEqual(written[d, s], first, f"{os.path.basename(d)}: hash seed {s} against {seeds[0]}")

    def test_a_group_keeps_its_members_in_their_order(self):
        # each group lists its lines in an order of its own; the paths they
        # become stand in the same places of the group
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        lines = [msp.add_line((i, 0), (i, 1)) for i in range(12)]
        orders = [[7, 2, 11, 0, 5], [3, 10, 1, 8, 4, 9, 6]]
        for n, order in enumerate(orders):
            doc.groups.new(f"G{n}").set_data([lines[i] for i in order])
        out, _ = self.explode(doc)
        paths = [e.dxf.handle for e in out.modelspace()]
        self.assertEqual(len(paths), len(lines))
        with open(self.path("in_expl.dxf"), "rb") as f:
            tags = f.read().decode("ascii").split("\n")
        pairs = [(tags[i].strip(), tags[i + 1].strip()) for i in range(0, len(tags) - 1, 2)]
        members, current = [], None
        for code, value in pairs:
            if code == "0":
                current = [] if value == "GROUP" else None
                if current is not None:
                    members.append(current)
            elif code == "340" and current is not None:
                current.append(value)
        self.assertEqual(members, [[paths[i] for i in order] for order in orders])
