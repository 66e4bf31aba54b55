"""The DXF front end on drawings as users have them: every DXF version,
no header, damaged but readable, entities the audit removes, everything an
exploded entity carries, layers off, survey coordinates, blocks. Each case
is checked by what the written file holds.
"""
import io
import itertools
import json
import math
import os
import stat
import subprocess
import sys

import ezdxf
from ezdxf.lldxf import const

from test_dxf import PYTHON, ROOT, TOOL, ToolCase, vertices

sys.path.insert(0, os.path.join(ROOT, "frontend"))
from dxf import dxfwrite, read, write  # noqa: E402


def dxf_text(doc) -> str:
    s = io.StringIO()
    doc.write(s)
    return s.getvalue()


def total_row(printed):
    """entities, converted, unchanged, refused, nodes before, nodes after"""
    return [int(v) for v in [l for l in printed.splitlines() if l.startswith("total")][0].split()[1:]]


class EveryDrawingComesThrough(ToolCase):
    def run_text(self, text, *args, name="in.dxf"):
        src = self.path(name)
        with open(src, "w") as f:
            f.write(text)
        proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src, *args],
                              capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        return ezdxf.readfile(src[:-4] + "_expl.dxf"), proc.stdout

    def test_every_version_is_kept_and_holds_its_paths(self):
        for version in ("R12", "R2000", "R2004", "R2007", "R2010", "R2013", "R2018"):
            with self.subTest(version):
                doc = ezdxf.new(version)
                msp = doc.modelspace()
                msp.add_line((0, 0), (1, 0), dxfattribs={"color": 3})
                msp.add_circle((5, 5), 1)
                msp.add_text("label", dxfattribs={"insert": (2, 2)})
                out, printed = self.explode(doc, "--count", "4", "--reduce", "off", name=f"{version}.dxf")
                self.assertEqual(out.dxfversion, const.acad_release_to_dxf_version[version])
                path = "POLYLINE" if version == "R12" else "LWPOLYLINE"
                self.assertEqual([e.dxftype() for e in out.modelspace()], [path, path, "TEXT"])
                line, circle, _ = out.modelspace()
                self.assertEqual(vertices(line) if path == "LWPOLYLINE" else
                                 [(v.dxf.location.x, v.dxf.location.y) for v in line.vertices],
                                 [(0, 0), (0.25, 0), (0.5, 0), (0.75, 0), (1, 0)])
                self.assertEqual(line.dxf.color, 3)
                self.assertTrue(circle.is_closed if path == "POLYLINE" else circle.closed)
                self.assertEqual(len(circle), 4)
                self.assertNotIn("written as", printed)

    def test_drawing_without_header_keeps_every_entity(self):
        # an ENTITIES section alone, as many exporters write: ezdxf reads it
        # as R12, which has no SPLINE, ELLIPSE or MTEXT
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        msp.add_spline([(0, 0), (1, 1), (2, 0), (3, 1)])
        msp.add_mtext("note")
        msp.add_ellipse((0, 0), (2, 0), 0.5)
        msp.add_line((0, 0), (1, 1))
        lines = dxf_text(doc).splitlines()
        start = lines.index("ENTITIES") - 3
        end = lines.index("ENDSEC", start)
        out, printed = self.run_text("\n".join(lines[start:end + 1] + ["  0", "EOF", ""]), "--count", "4",
                                     "--reduce", "off")
        self.assertEqual([e.dxftype() for e in out.modelspace()], ["LWPOLYLINE", "MTEXT", "LWPOLYLINE", "LWPOLYLINE"])
        self.assertEqual(out.dxfversion, "AC1015")
        self.assertIn("written as DXF R2000 (AC1015)", printed)
        # the spline and the ellipse are paths now: R2000 for the MTEXT
        self.assertIn("which lacks MTEXT (1)\n", printed)
        self.assertEqual(total_row(printed)[:3], [4, 3, 1])

    def test_drawing_without_header_keeps_what_its_entities_carry(self):
        # Exporters of R2000 and later write subclass markers; without a
        # header ezdxf reads the file as R12, whose entities have no
        # subclasses: an LWPOLYLINE lost its layer and colour, an MTEXT
        # its place and height. In UTF-8, as such exporters write.
        doc = ezdxf.new("R2018")
        doc.layers.add("Ébauche 図")
        msp = doc.modelspace()
        msp.add_lwpolyline([(0, 0), (2, 0), (2, 2)], dxfattribs={"layer": "Walls", "color": 5})
        msp.add_mtext("note", dxfattribs={"insert": (40, 40), "char_height": 1.5})
        msp.add_line((0, 0), (1, 0), dxfattribs={"true_color": 0x336699})
        msp.add_circle((0, 0), 1, dxfattribs={"layer": "Ébauche 図"})
        text = dxf_text(doc)
        lines = text.splitlines()
        start = lines.index("ENTITIES") - 3
        end = lines.index("ENDSEC", start)
        header_end = text.index("  0\nENDSEC\n") + len("  0\nENDSEC\n")
        for name, content in (("entities alone", "\n".join(lines[start:end + 1] + ["  0", "EOF", ""])),
                              ("every section but the header", text[header_end:])):
            with self.subTest(name):
                src = self.path("headerless.dxf")
                with open(src, "w", encoding="utf-8") as f:
                    f.write(content)
                proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src,
                                       "--count", "4", "--reduce", "off"], capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                out = ezdxf.readfile(self.path("headerless_expl.dxf"))
                poly, mtext, line, circle = out.modelspace()
                self.assertEqual([e.dxftype() for e in out.modelspace()],
                                 ["LWPOLYLINE", "MTEXT", "LWPOLYLINE", "LWPOLYLINE"])
                self.assertEqual((poly.dxf.layer, poly.dxf.color, len(poly)), ("Walls", 5, 9))
                self.assertEqual((mtext.dxf.insert, mtext.dxf.char_height, mtext.text), ((40, 40, 0), 1.5, "note"))
                self.assertEqual(line.dxf.true_color, 0x336699)
                self.assertEqual(circle.dxf.layer, "Ébauche 図")
                # the true colour needs R2004, 図 the UTF-8 of R2007 (before it, no code page has it)
                self.assertEqual(out.dxfversion, "AC1021")
                self.assertIn("written as DXF R2007 (AC1021)", proc.stdout)
                self.assertIn("which lacks LINE true_color (1), MTEXT (1), characters beyond code page 1252",
                              proc.stdout)
                self.assertEqual(proc.stderr, "")

    def test_binary_drawing_comes_through(self):
        doc = ezdxf.new("R2000")
        doc.modelspace().add_arc((0, 0), 2, 0, 90)
        src = self.path("binary.dxf")
        doc.saveas(src, fmt="bin")
        proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src,
                               "--count", "3", "--reduce", "off"], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = ezdxf.readfile(self.path("binary_expl.dxf"))
        self.assertEqual((out.dxfversion, [len(e) for e in out.modelspace()]), ("AC1015", [4]))

    def test_the_check_after_writing_finds_what_the_file_lacks(self):
        # written as R12, ezdxf leaves out what R12 has no type for
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        msp.add_line((0, 0), (1, 0))
        spline = msp.add_spline([(0, 0), (1, 1), (2, 0), (3, 1)])
        ellipse = msp.add_ellipse((0, 0), (1, 0), 0.5)
        expected = write.expected_content(doc)
        reading = read.Reading(doc)
        with self.assertLogs("ezdxf", "WARNING"):  # it warns of the downgrade
            doc.dxfversion = "AC1009"
        write.save(doc, self.path("r12.dxf"))
        self.assertEqual(write.check_written(self.path("r12.dxf"), expected, reading),
                         [f"it would lack 2 of its entities (SPLINE #{spline.dxf.handle}, "
                          f"ELLIPSE #{ellipse.dxf.handle})"])
        self.assertEqual(write.version_to_write(doc), ("AC1015", ["ELLIPSE (1)", "SPLINE (1)"]))

    def test_the_check_after_writing_reads_names_back(self):
        # ezdxf's own writer escapes a character beyond the code page with
        # lower-case digits, which recover mode (which decodes escapes, and
        # read the source) reads back as the escape, not the character
        doc = ezdxf.new("R2000")
        doc.layers.add("Aſ")
        line = doc.modelspace().add_line((0, 0), (1, 0), dxfattribs={"layer": "Aſ"})
        expected, reading = write.expected_content(doc), read.Reading(doc, recovered="a missing ENDSEC")
        doc.saveas(self.path("own.dxf"))
        self.assertEqual(write.check_written(self.path("own.dxf"), expected, reading),
                         [f"1 of its entities would read back otherwise: LINE #{line.dxf.handle} ('Aſ' reads back as "
                          "'A\\\\U+017f')", "the layers 'Aſ' would read back otherwise"])
        write.save(doc, self.path("ours.dxf"))
        self.assertEqual(write.check_written(self.path("ours.dxf"), expected, reading), [])

    def test_paths_are_written_as_ezdxfs_own_writer_writes_them(self):
        # the vertices of an LWPOLYLINE go out as one text made from its
        # array: byte for byte what ezdxf writes tag by tag, widths where
        # either is set (a -0.0 is none), bulges where set, any real
        doc = ezdxf.new("R2000")
        msp = doc.modelspace()
        msp.add_lwpolyline([(0, 0), (1.5, -2), (1e-7, 3e21)])
        msp.add_lwpolyline([(0, 0, 0, 0, 0.5), (1, -0.0, -0.0, 0.0, -0.0), (2, 3, 0.5, 0, 0), (4, 1, 0, 0.25, -1),
                            (5, 5, 1, 1, 1), (float("nan"), float("inf"), 0, 0, 0)], format="xyseb", close=True)
        msp.add_lwpolyline([])
        msp.add_lwpolyline([(7, 7)], dxfattribs={"const_width": 0.5})

        def entities(path):
            with open(path, "rb") as f:
                data = f.read()
            start = data.index(b"\nENTITIES\n")
            return data[start:data.index(b"\nENDSEC\n", start)]

        write.save(doc, self.path("ours.dxf"))
        doc.saveas(self.path("ezdxf.dxf"))
        self.assertEqual(entities(self.path("ours.dxf")), entities(self.path("ezdxf.dxf")))
        self.assertIn(b"\n 42\n-1.0\n", entities(self.path("ours.dxf")))

    def test_attributes_are_written_as_ezdxf_writes_them_each_time(self):
        # The writer keeps the text of each set of attribute values it has
        # written and writes it again for the next entity with the same
        # values: the file is the same as when each is written anew, for
        # values equal but written apart (0.0 and -0.0, 1 and 1.0, True
        # and 1), control characters and each version.
        for version in ("R12", "R2000", "R2018"):
            doc = ezdxf.new(version)
            doc.layers.add("A")
            msp = doc.modelspace()
            kinds = [{}, {"ltscale": 0.0}, {"ltscale": -0.0}, {"ltscale": 1.0}, {"ltscale": 2}, {"color": 1},
                     {"color": 256}, {"color": 2}, {"layer": "A", "linetype": "DASHED"}, {"true_color": 0x102030},
                     {"transparency": 0x02000040}, {"invisible": 1}, {"invisible": True}, {"lineweight": 25}]
            for i in range(3):
                for attribs in kinds:
                    if version == "R12":
                        msp.add_polyline2d([(i, 0), (i + 1, 1)], dxfattribs=dict(attribs))
                    else:
                        msp.add_lwpolyline([(i, 0), (i + 1, 1)], dxfattribs=dict(attribs))
                    msp.add_line((i, 0), (i, 1), dxfattribs=dict(attribs))
            for e, scale in zip(list(msp)[4::7], itertools.cycle((1, -0.0, 0.0, 1.0, True))):
                e.dxf.unprotected_set("ltscale", scale)  # values equal but written apart
            for e in list(msp)[5::9]:
                e.dxf.unprotected_set("layer", "B\r")  # a name that is written in caret form
            with self.subTest(version):
                write.save(doc, self.path("kept.dxf"))
                kept = dxfwrite._MOST_KEPT
                try:
                    dxfwrite._MOST_KEPT = 0
                    write.save(doc, self.path("anew.dxf"))
                finally:
                    dxfwrite._MOST_KEPT = kept
                with open(self.path("kept.dxf"), "rb") as a, open(self.path("anew.dxf"), "rb") as b:
                    kept_bytes, anew_bytes = a.read(), b.read()
                # the tables and the entities (the rest holds the time of writing)
                for section in (b"\nTABLES\n", b"\nENTITIES\n"):
                    start = kept_bytes.index(section)
                    end = kept_bytes.index(b"\nENDSEC\n", start)
                    self.assertEqual(kept_bytes[start:end], anew_bytes[start:end])
                self.assertEqual(len(kept_bytes), len(anew_bytes))
                self.assertIn(b"\n  8\nB^M\n", kept_bytes)
                if version != "R12":  # R12 has no line type scale of an entity
                    self.assertIn(b"\n 48\n-0.0\n", kept_bytes)

    def test_the_check_after_writing_finds_each_damage_in_both_reads(self):
        # The normal read-back takes the entities of model space and the
        # active paper space tag by tag as they stream past; recover mode
        # reads the file back whole. Each damage of a written file is found
        # by both alike.
        doc = ezdxf.new("R2000")
        doc.layers.add("L1")
        msp = doc.modelspace()
        line = msp.add_line((0, 0), (1, 0), dxfattribs={"layer": "L1"})
        text = msp.add_text("label", dxfattribs={"layer": "L1"})
        on_paper = doc.layouts.active_layout().add_circle((0, 0), 1, dxfattribs={"layer": "L1"})
        path = msp.add_lwpolyline([(0, 0, 0, 0, 0.5), (2, 0), (2, 2)], format="xyseb", dxfattribs={"layer": "L1"})
        expected = write.expected_content(doc)
        write.save(doc, self.path("whole.dxf"))
        with open(self.path("whole.dxf"), "rb") as f:
            whole = f.read()
        h_line, h_text, h_paper, h_path = line.dxf.handle, text.dxf.handle, on_paper.dxf.handle, path.dxf.handle

        def entity(handle):
            """the bytes of the entity of that handle, from its 0 tag on"""
            at = whole.index(b"\n  5\n" + handle.encode() + b"\n")
            start = whole.rindex(b"  0\n", 0, at)
            return whole[start:whole.index(b"  0\n", at)]

        def in_entity(handle, old, new):
            e = entity(handle)
            self.assertIn(old, e)
            return whole.replace(e, e.replace(old, new))

        layer_entry = whole.index(b"\n  0\nLAYER\n", whole.index(b"\n  2\nLAYER\n"))
        cases = {
            "whole": (whole, []),
            "an entity left out": (whole.replace(entity(h_line), b""),
                                   [f"it would lack 1 of its entities (LINE #{h_line})"]),
            "one of paper space left out": (whole.replace(entity(h_paper), b""),
                                            [f"it would lack 1 of its entities (CIRCLE #{h_paper})"]),
            "a type changed": (in_entity(h_line, b"  0\nLINE\n", b"  0\nRAY\n"),
                               [f"1 of its entities would read back otherwise: LINE #{h_line} ('L1' reads back as "
                                "'L1')"]),
            "a layer changed": (in_entity(h_text, b"\n  8\nL1\n", b"\n  8\nL2\n"),
                                [f"1 of its entities would read back otherwise: TEXT #{h_text} ('L1', 'label' "
                                 "reads back as 'L2', 'label')"]),
            "a path's layer changed": (in_entity(h_path, b"\n  8\nL1\n", b"\n  8\nL2\n"),
                                       [f"1 of its entities would read back otherwise: LWPOLYLINE #{h_path} ('L1' "
                                        "reads back as 'L2')"]),
            "a text changed": (in_entity(h_text, b"\n  1\nlabel\n", b"\n  1\nlab\n"),
                               [f"1 of its entities would read back otherwise: TEXT #{h_text} ('L1', 'label' "
                                "reads back as 'L1', 'lab')"]),
            "a layer renamed in the table": (whole[:layer_entry] + whole[layer_entry:].replace(b"\n  2\nL1\n",
                                                                                                b"\n  2\nL9\n", 1),
                                             ["the layers 'L1' would read back otherwise"]),
        }
        types = {h: t for h, (t, _) in expected.entities.items()}
        for name, (data, problems) in cases.items():
            with self.subTest(name):
                with open(self.path("damaged.dxf"), "wb") as f:
                    f.write(data)
                for reading in (read.Reading(doc), read.Reading(doc, recovered="a missing ENDSEC")):
                    self.assertEqual(write.check_written(self.path("damaged.dxf"), expected, reading), problems,
                                     reading.recovered)
                    # the job's check: the scan of the tags in the same read
                    # of the file, whose finding comes first where it has one
                    try:
                        dxfwrite.check_written(self.path("damaged.dxf"), types)
                        first = problems
                    except dxfwrite.WrittenError as err:
                        first = [str(err)]
                    self.assertEqual(write.check_written(self.path("damaged.dxf"), expected, reading, types), first,
                                     reading.recovered)
        # a line where a group code belongs: the normal read refuses the file
        with open(self.path("damaged.dxf"), "wb") as f:
            f.write(in_entity(h_line, b"\n 10\n", b"\nten\n"))
        problems = write.check_written(self.path("damaged.dxf"), expected, read.Reading(doc))
        self.assertEqual(len(problems), 1, problems)
        self.assertRegex(problems[0], r"^it does not read back \(.*group code")

        # the scan of the file's tags for exactly the entities it is to hold
        line_at = whole.index(entity(h_line))
        code_line = whole[:line_at].count(b"\n") + 1
        handle_line = whole[:whole.index(b"\n  5\n" + h_text.encode()) + 1].count(b"\n") + 2
        scans = {
            "whole": (whole, None),
            "an entity left out": (whole.replace(entity(h_line), b""),
                                   f"it would lack 1 of its entities (LINE #{h_line})"),
            "an entity twice": (whole.replace(entity(h_line), entity(h_line) * 2),
                                "it would hold 1 entities it was not to hold (an entity twice)"),
            "one more": (whole.replace(entity(h_line), entity(h_line) + entity(h_line).replace(
                f"\n  5\n{h_line}\n".encode(), b"\n  5\nFFFF\n")),
                         "it would hold 1 entities it was not to hold (LINE #FFFF)"),
            "a type changed": (in_entity(h_line, b"  0\nLINE\n", b"  0\nRAY\n"),
                               f"it would hold 1 entities it was not to hold (RAY #{h_line})"),
            "one without a handle": (whole.replace(entity(h_line), entity(h_line) + entity(h_line).replace(
                f"\n  5\n{h_line}\n".encode(), b"\n")), "it would hold 1 entities it was not to hold (LINE without "
                                                       "a handle)"),
            "no group code": (whole[:line_at] + b"ten\n1\n" + whole[line_at:],
                              f"line {code_line} holds no group code: b'ten'"),
            "a handle that is none": (in_entity(h_text, f"\n  5\n{h_text}\n".encode(), b"\n  5\nXYZ\n"),
                                      f"line {handle_line} holds a handle that is none: b'XYZ'"),
        }
        # inside a path's vertices, which ezdxf's read-back is not handed:
        # the scan that feeds it finds them
        vertex_at = whole.index(b"\n 20\n", whole.index(entity(h_path))) + 1
        vertex_line = whole[:vertex_at].count(b"\n") + 1
        scans["no group code among a path's vertices"] = (
            whole[:vertex_at] + b"twenty" + whole[vertex_at + 3:], f"line {vertex_line} holds no group code: b'twenty'")
        for name, (data, error) in scans.items():
            with self.subTest(name):
                with open(self.path("damaged.dxf"), "wb") as f:
                    f.write(data)
                for reading in (read.Reading(doc), read.Reading(doc, recovered="a missing ENDSEC")):
                    self.assertEqual(write.check_written(self.path("damaged.dxf"), expected, reading, types),
                                     [error] if error else [], reading.recovered)
                if error is None:
                    dxfwrite.check_written(self.path("damaged.dxf"), types)
                    continue
                with self.assertRaises(dxfwrite.WrittenError) as caught:
                    dxfwrite.check_written(self.path("damaged.dxf"), types)
                self.assertEqual(str(caught.exception), error)

    def test_the_check_after_writing_reads_in_blocks_of_any_size(self):
        # The scan reads the file in blocks that end where an entity starts
        # and hands the bytes on to ezdxf's read-back less the vertices of
        # paths: with blocks of any size, down to a few bytes and paths
        # larger than a block, it finds every entity, and the read-back
        # every name.
        doc = ezdxf.new("R2000")
        doc.layers.add("L1")
        msp = doc.modelspace()
        msp.add_lwpolyline([(i, i % 3, 0, 0, 0.25 * (i % 2)) for i in range(300)], format="xyseb",
                           dxfattribs={"layer": "L1"})
        for i in range(40):
            msp.add_line((i, 0), (i, 1), dxfattribs={"layer": "L1"})
            msp.add_lwpolyline([(i, 0), (i + 1, 1), (i + 2, 0)], close=bool(i % 2))
            msp.add_text(f"t{i}", dxfattribs={"layer": "L1"})
        expected = write.expected_content(doc)
        types = {h: t for h, (t, _) in expected.entities.items()}
        write.save(doc, self.path("ours.dxf"))
        with open(self.path("ours.dxf"), "rb") as f:
            whole = f.read()
        # a text renamed and a path's layer changed: found in every block size
        damaged = whole.replace(b"\n  1\nt7\n", b"\n  1\nt77\n")
        at = damaged.rindex(b"\n  8\nL1\n", 0, damaged.index(b"\n  1\nt77\n"))
        damaged = damaged[:at] + b"\n  8\nL2\n" + damaged[at + len(b"\n  8\nL1\n"):]
        with open(self.path("damaged.dxf"), "wb") as f:
            f.write(damaged)
        wanted = write.check_written(self.path("damaged.dxf"), expected, read.Reading(doc), types)
        self.assertEqual(len(wanted), 1, wanted)
        self.assertIn("'L1', 't7' reads back as 'L2', 't77'", wanted[0])
        kept = (dxfwrite._BLOCK, dxfwrite._MOST_LINES)
        try:
            for block, most in ((50, 4), (300, 40), (1000, 1 << 18), (1 << 20, 1 << 18)):
                dxfwrite._BLOCK, dxfwrite._MOST_LINES = block, most
                with self.subTest(block=block, most=most):
                    self.assertEqual(write.check_written(self.path("ours.dxf"), expected, read.Reading(doc), types),
                                     [])
                    self.assertEqual(write.check_written(self.path("damaged.dxf"), expected, read.Reading(doc),
                                                         types), wanted)
                    found = []
                    dxfwrite.TagScan(self.path("ours.dxf"), lambda t, h: found.append((t, h))).run()
                    self.assertEqual(sorted(h for _, h in found), sorted(types))
        finally:
            dxfwrite._BLOCK, dxfwrite._MOST_LINES = kept

    def test_damaged_drawing_is_read_in_recover_mode(self):
        # the HEADER section lacks its ENDSEC: the normal read refuses it
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((0, 0), (2, 0))
        doc.modelspace().add_point((1, 1))
        text = dxf_text(doc)
        first_endsec = text.index("  0\nENDSEC\n")
        out, printed = self.run_text(text[:first_endsec] + text[first_endsec + len("  0\nENDSEC\n"):],
                                     "--count", "2", "--reduce", "off")
        self.assertEqual([e.dxftype() for e in out.modelspace()], ["LWPOLYLINE", "POINT"])
        self.assertEqual(vertices(out.modelspace()[0]), [(0, 0), (1, 0), (2, 0)])
        self.assertIn("recovered: the normal read failed (", printed)
        self.assertIn("changed by the audit: DXF structure error: missing ENDSEC tag", printed)

    def test_drawing_without_its_eof_marker_is_read_when_its_sections_are_whole(self):
        # Small exporters often leave out the EOF marker after the last
        # section: nothing is missing. A file that ends before its
        # entities, or inside a section, is cut short and refused.
        for version, last in (("R12", "ENTITIES"), ("R2010", "OBJECTS")):
            with self.subTest(version):
                doc = ezdxf.new(version)
                doc.modelspace().add_circle((0, 0), 1, dxfattribs={"color": 4})
                text = dxf_text(doc)
                self.assertTrue(text.endswith(f"  0\nENDSEC\n  0\nEOF\n"), text[-40:])
                self.assertIn(f"  2\n{last}\n", text[text.rindex("  0\nSECTION\n"):])
                out, printed = self.run_text(text[:text.rindex("  0\nEOF")], "--count", "4", "--reduce", "off")
                self.assertEqual([(e.dxftype(), e.dxf.color, len(e)) for e in out.modelspace()], [("LWPOLYLINE", 4, 4)]
                                 if version != "R12" else [("POLYLINE", 4, 4)])
                self.assertIn("recovered: the normal read failed (", printed)
        text = dxf_text(ezdxf.new("R2010"))
        src = self.path("cut.dxf")
        with open(src, "w") as f:
            f.write(text[:text.index("  0\nSECTION\n  2\nBLOCKS\n")])  # whole sections, up to the tables
        proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src],
                              capture_output=True, text=True)
        self.assertEqual(proc.returncode, 1, proc.stdout)
        self.assertIn("the file ends before its EOF marker", proc.stderr)

    def test_entities_the_audit_would_delete_are_kept_as_they_came(self):
        # ezdxf's audit deletes them; the user's drawing keeps them, each
        # listed with the audit's reason, and the picture leaves out what
        # it cannot draw
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        flat = msp.add_ellipse((0, 0), (1, 0), 0.5)
        flat.dxf.unprotected_set("major_axis", (0, 0, 0))
        degree0 = msp.add_spline([(0, 0), (1, 1), (2, 0), (3, 1)])
        degree0.dxf.unprotected_set("degree", 0)
        empty = msp.add_spline()
        # periodic and rational, one knot short, as some programs write it
        periodic = msp.add_spline(dxfattribs={"flags": const.PERIODIC_SPLINE | const.CLOSED_SPLINE
                                              | const.RATIONAL_SPLINE, "degree": 3})
        periodic.control_points = [(0, 0), (2, 0), (2, 2), (0, 2), (0, 0), (2, 0), (2, 2)]
        periodic.weights = [1, 2, 1, 2, 1, 2, 1]
        periodic.knots = list(range(10))
        dim = msp.add_linear_dim(base=(0, 3), p1=(0, 0), p2=(4, 0))
        dim.render()
        dim = dim.dimension
        dim.dxf.geometry = "*D_MISSING"
        # a LEADER of one vertex, which ezdxf cannot write: left out, and said so
        leader = msp.add_leader([(0, 0), (7, 7)])
        first = msp.add_line((0, 0), (1, 0))
        second = msp.add_line((5, 0), (6, 0))
        text = dxf_text(doc).replace(f"\n  5\n{second.dxf.handle}\n", f"\n  5\n{first.dxf.handle}\n", 1)
        lines = text.split("\n")
        at = lines.index(leader.dxf.handle, lines.index("LEADER"))
        count = lines.index(" 76", at)
        lines[count + 1] = "1"
        second_vertex = lines.index(" 10", lines.index(" 10", count) + 1)
        del lines[second_vertex:second_vertex + 6]
        text = "\n".join(lines)
        # an LWPOLYLINE without vertices, which ezdxf's writer skips
        at = text.index("  0\nLINE\n")
        text = (text[:at] + f"  0\nLWPOLYLINE\n  5\nABC\n330\n{msp.block_record_handle}\n100\nAcDbEntity\n  8\n0\n"
                "100\nAcDbPolyline\n 90\n0\n 70\n0\n" + text[at:])
        src = self.path("audit.dxf")
        with open(src, "w") as f:
            f.write(text)
        proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--png",
                               self.path("audit.png"), src, "--count", "2", "--reduce", "off",
                               "--report", self.path("audit.json")], capture_output=True, text=True)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        printed = proc.stdout
        out = ezdxf.readfile(self.path("audit_expl.dxf"))
        got = list(out.modelspace())
        self.assertEqual([e.dxftype() for e in got], ["ELLIPSE", "SPLINE", "SPLINE", "SPLINE", "DIMENSION",
                                                      "LWPOLYLINE", "LWPOLYLINE"])
        self.assertEqual([e.dxf.handle for e in got[:5]], [e.dxf.handle for e in (flat, degree0, empty, periodic, dim)])
        self.assertEqual((got[0].dxf.major_axis, got[1].dxf.degree, len(got[3].knots), got[4].dxf.geometry),
                         ((0, 0, 0), 0, 10, "*D_MISSING"))
        for e in (flat, degree0, empty, periodic, dim):
            self.assertIn(f"kept as it came: {e.dxftype()} #{e.dxf.handle} (ezdxf's audit would delete it", printed)
        self.assertIn(f"left out: LEADER #{leader.dxf.handle} (ezdxf cannot write it: "
                      "it has 1 vertex, a LEADER needs 2)", printed)
        self.assertIn("left out: LWPOLYLINE #ABC (ezdxf cannot write it)", printed)
        self.assertEqual([l.split() for l in printed.splitlines() if l.startswith(("LEADER", "LWPOLYLINE"))],
                         [["LWPOLYLINE", "0", "0", "0", "0", "0", "0", "1"], ["LEADER", "0", "0", "0", "0", "0", "0", "1"]])
        # the report names what the written file lacks too
        with open(self.path("audit.json")) as f:
            reported = json.load(f)["drawings"][0]
        self.assertEqual(reported["totals"]["left_out"], 2)
        self.assertEqual(sorted((e["type"], e["handle"]) for e in reported["entities"] if e["outcome"] == "left out"),
                         sorted([("LEADER", leader.dxf.handle), ("LWPOLYLINE", "ABC")]))
        # two lines that shared a handle: both exploded, the second under a new one
        self.assertEqual([vertices(e) for e in got[5:]], [[(0, 0), (0.5, 0), (1, 0)], [(5, 0), (5.5, 0), (6, 0)]])
        self.assertIn(f"Gave LINE #{first.dxf.handle} the new handle", printed)
        self.assertEqual(total_row(printed)[:3], [7, 2, 5])
        self.assertTrue(os.path.getsize(self.path("audit.png")) > 0)

    def test_a_table_in_model_space_is_kept(self):
        # ACAD_TABLE has no layer attribute in ezdxf: it must not stop the job
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((0, 0), (1, 0))
        text = dxf_text(doc)
        table = ("  0\nACAD_TABLE\n  5\nABC\n330\n1F\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockReference\n"
                 "  2\n*T1\n 10\n0.0\n 20\n0.0\n 30\n0.0\n100\nAcDbTable\n280\n0\n 91\n1\n 92\n1\n")
        at = text.index("  0\nLINE\n")
        out, printed = self.run_text(text[:at] + table + text[at:], "--count", "2", "--reduce", "off")
        self.assertEqual([e.dxftype() for e in out.modelspace()], ["ACAD_TABLE", "LWPOLYLINE"])
        self.assertIn("kept as it came: ACAD_TABLE #ABC", printed)


class NothingIsLost(ToolCase):
    def test_path_keeps_what_its_source_carries(self):
        doc = ezdxf.new("R2010")
        doc.layers.add("Edges")
        doc.linetypes.add("DASHED", [0.6, 0.5, -0.1])
        doc.appids.add("SURVEY")
        msp = doc.modelspace()
        look = {"layer": "Edges", "color": 1, "true_color": 0x123456, "linetype": "DASHED", "lineweight": 35,
                "ltscale": 2.5, "transparency": 0x02000080, "thickness": 0.75}
        circle = msp.add_circle((0, 0), 1, dxfattribs=look)
        circle.set_xdata("SURVEY", [(1000, "pole 7"), (1040, 12.5)])
        wide = msp.add_lwpolyline([(0, 0), (3, 0)], dxfattribs={"const_width": 0.4, "thickness": 2})
        out, _ = self.explode(doc, "--count", "4", "--reduce", "off")
        got_circle, got_wide = out.modelspace()
        for key, value in look.items():
            with self.subTest(key):
                self.assertEqual(got_circle.dxf.get(key), value)
        self.assertEqual(list(got_circle.get_xdata("SURVEY")), [(1000, "pole 7"), (1040, 12.5)])
        self.assertEqual((got_wide.dxf.const_width, got_wide.dxf.thickness), (0.4, 2))

    def test_path_takes_over_the_extension_dictionary(self):
        # an application's records hang in the entity's extension
        # dictionary; they went with the exploded entity
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        circle = msp.add_circle((0, 0), 1)
        circle.new_extension_dict().add_xrecord("SURVEY").reset([(1, "pole 7"), (40, 12.5)])
        msp.add_line((0, 0), (1, 0))
        out, _ = self.explode(doc, "--count", "4", "--reduce", "off")
        path, line = out.modelspace()
        self.assertTrue(path.has_extension_dict)
        xdict = path.get_extension_dict()
        self.assertEqual(xdict.dictionary.dxf.owner, path.dxf.handle)
        self.assertEqual(list(xdict["SURVEY"].tags), [(1, "pole 7"), (40, 12.5)])
        self.assertFalse(line.has_extension_dict)
        self.assertEqual([e.message for e in out.audit().fixes], [])

    def test_varying_widths_are_kept_on_the_nodes(self):
        # the first segment widens from 0 to 1 over its length, the second
        # stays 1 wide: by 4 segments each chord takes its share
        want = [(0, 0, 0, 0.25), (1, 0, 0.25, 0.5), (2, 0, 0.5, 0.75), (3, 0, 0.75, 1.0),
                (4, 0, 1, 1), (4, 1, 1, 1), (4, 2, 1, 1), (4, 3, 1, 1), (4, 4, 0, 0)]
        for version in ("R12", "R2010"):
            with self.subTest(version):
                doc = ezdxf.new(version)
                points = [(0, 0, 0, 1, 0), (4, 0, 1, 1, 0), (4, 4, 0, 0, 0)]
                if version == "R12":
                    doc.modelspace().add_polyline2d(points, format="xyseb")
                else:
                    doc.modelspace().add_lwpolyline(points, format="xyseb")
                out, _ = self.explode(doc, "--count", "4", "--reduce", "off", name=f"{version}.dxf")
                e = out.modelspace()[0]
                if version == "R12":
                    got = [(v.dxf.location.x, v.dxf.location.y, v.dxf.start_width, v.dxf.end_width)
                           for v in e.vertices]
                else:
                    got = [(x, y, s, w) for x, y, s, w in e.get_points("xyse")]
                self.assertEqual(got, want)

    def test_groups_hatches_and_draw_order_follow_the_path(self):
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        back = msp.add_line((0, 0), (4, 0))
        ring = msp.add_circle((2, 2), 1)
        front = msp.add_point((2, 2))
        group = doc.groups.new("PARTS")
        group.set_data([back, ring])
        hatch = msp.add_hatch(color=2)
        path = hatch.paths.add_edge_path()
        path.add_ellipse((2, 2), (1, 0), 1.0)
        hatch.associate(path, [ring])
        # the line is drawn above everything, the circle at the point's place
        msp.set_redraw_order({back.dxf.handle: "FFFF", ring.dxf.handle: front.dxf.handle})
        out, _ = self.explode(doc, "--count", "8", "--reduce", "off")
        omsp = out.modelspace()
        new_back, new_ring = omsp.query("LWPOLYLINE")
        # (ezdxf's audit does not keep the order of a group's members)
        self.assertEqual(sorted(e.dxf.handle for e in out.groups.get("PARTS")),
                         sorted([new_back.dxf.handle, new_ring.dxf.handle]))
        self.assertIn(out.groups.get("PARTS").dxf.handle, new_ring.reactors.get())
        got_hatch = omsp.query("HATCH")[0]
        self.assertEqual(got_hatch.dxf.associative, 0)
        self.assertEqual([p.source_boundary_objects for p in got_hatch.paths], [[]])
        order = dict(omsp.get_redraw_order())
        self.assertEqual(order[new_back.dxf.handle], "FFFF")
        self.assertEqual(order[new_ring.dxf.handle], front.dxf.handle)
        self.assertEqual([e.message for e in out.audit().fixes], [])

    def test_output_takes_the_mode_the_umask_gives(self):
        doc = ezdxf.new("R2010")
        doc.modelspace().add_line((0, 0), (1, 0))
        src = self.path("mode.dxf")
        doc.saveas(src)
        for mask, mode in ((0o022, 0o644), (0o027, 0o640)):
            with self.subTest(oct(mask)):
                proc = subprocess.run([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, src],
                                      capture_output=True, text=True, preexec_fn=lambda: os.umask(mask))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                for out in ("mode_expl.dxf", "mode_expl.png"):
                    self.assertEqual(stat.S_IMODE(os.stat(self.path(out)).st_mode), mode, out)


class AsInADraftingProgram(ToolCase):
    def test_layers_off_or_frozen_are_not_selected(self):
        doc = ezdxf.new("R2010")
        doc.layers.add("Hidden").off()
        doc.layers.add("Ice").freeze()
        msp = doc.modelspace()
        hidden = msp.add_circle((0, 0), 1, dxfattribs={"layer": "Hidden"})
        ice = msp.add_line((0, 0), (5, 0), dxfattribs={"layer": "Ice"})
        msp.add_line((0, 1), (5, 1))
        out, printed = self.explode(doc, "--count", "5", "--reduce", "off")
        got = [(e.dxftype(), e.dxf.handle) for e in out.modelspace()]
        self.assertEqual(got[:2], [("CIRCLE", hidden.dxf.handle), ("LINE", ice.dxf.handle)])
        self.assertEqual(got[2][0], "LWPOLYLINE")
        self.assertEqual(total_row(printed)[:3], [3, 1, 2])
        self.assertIn(f"CIRCLE #{hidden.dxf.handle} (on a layer that is off", printed)
        self.assertIn(f"LINE #{ice.dxf.handle} (on a layer that is frozen", printed)

    def test_survey_coordinates_keep_their_precision(self):
        # 32-bit reals are 0.5 apart at 4 200 000: the nodes of a 10-unit
        # circle there must still lie on it to the precision of its size
        cx, cy, r = 512345.3, 4201234.7, 10.0
        doc = ezdxf.new("R2010")
        doc.modelspace().add_circle((cx, cy), r)
        doc.modelspace().add_line((cx - 20, cy - 20), (cx + 20.25, cy - 20))
        out, printed = self.explode(doc, "--count", "8", "--reduce", "off")
        circle, line = out.modelspace()
        for k, (x, y) in enumerate(vertices(circle)):
            a = math.tau * k / 8
            self.assertLess(math.dist((x, y), (cx + r * math.cos(a), cy + r * math.sin(a))), 1e-4, (k, x, y))
        got = vertices(line)
        self.assertLess(math.dist(got[0], (cx - 20, cy - 20)), 1e-5)
        self.assertLess(math.dist(got[-1], (cx + 20.25, cy - 20)), 1e-5)
        self.assertIn("handed to the host relative to (512345, 4201230)", printed)

    def test_blocks_are_exploded_only_when_asked(self):
        doc = ezdxf.new("R2010")
        dot = doc.blocks.new("DOT")
        dot.add_point((0, 0))
        dot.add_arc((0, 0), 0.5, 0, 180)
        block = doc.blocks.new("MARK")
        block.add_circle((0, 0), 1)
        block.add_line((-1, 0), (1, 0))
        block.add_attdef("TAG", (0, -2))
        block.add_blockref("DOT", (0, 3))
        msp = doc.modelspace()
        first = msp.add_line((0, 10), (1, 10))
        msp.add_blockref("MARK", (10, 0), dxfattribs={"xscale": 2, "yscale": 2}).add_attrib("TAG", "P1", (10, -4))
        msp.add_line((0, 20), (1, 20))
        doc.layers.add("Hidden").off()
        hidden = msp.add_blockref("MARK", (50, 0), dxfattribs={"layer": "Hidden"})
        flat = msp.add_blockref("MARK", (60, 0))
        flat.dxf.unprotected_set("xscale", 0)  # no content can be placed so: kept, the others exploded
        out, printed = self.explode(doc, "--count", "4", "--reduce", "off")
        self.assertEqual([e.dxftype() for e in out.modelspace()],
                         ["LWPOLYLINE", "INSERT", "LWPOLYLINE", "INSERT", "INSERT"])
        out, printed = self.explode(doc, "--count", "4", "--reduce", "off", "--blocks")
        got = list(out.modelspace())
        self.assertEqual([e.dxftype() for e in got],
                         ["LWPOLYLINE", "LWPOLYLINE", "LWPOLYLINE", "POINT", "LWPOLYLINE", "TEXT", "LWPOLYLINE", "INSERT",
                          "INSERT"])
        self.assertEqual(got[-2].dxf.handle, hidden.dxf.handle)  # on a layer that is off: not selected
        self.assertEqual(got[-1].dxf.handle, flat.dxf.handle)
        self.assertIn(f"INSERT #{flat.dxf.handle} (--blocks: its content cannot be placed: its X scale is 0, which "
                      "leaves its content no size)", printed)
        self.assertEqual(vertices(got[1])[0], (12, 0))  # the circle of radius 2 around the insert point
        self.assertEqual(vertices(got[2]), [(8, 0), (9, 0), (10, 0), (11, 0), (12, 0)])
        # the nested block: its point at (0, 3) in MARK, 2 times as large
        self.assertEqual((got[3].dxf.location.x, got[3].dxf.location.y), (10, 6))
        self.assertEqual(vertices(got[4])[0], (11, 6))
        self.assertEqual(got[5].dxf.text, "P1")
        self.assertNotIn(first.dxf.handle, [e.dxf.handle for e in got])
        self.assertIn("2 INSERTs replaced by their content", printed)
        self.assertEqual(total_row(printed)[:3], [9, 5, 4])


def _off_polyline(p, line) -> float:
    """distance of p from the polyline through the points `line`"""
    best = math.inf
    for (ax, ay), (bx, by) in zip(line, line[1:]):
        dx, dy = bx - ax, by - ay
        t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((p[0] - ax) * dx + (p[1] - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(p[0] - ax - t * dx, p[1] - ay - t * dy))
    return best


class CurvesOfEveryKind(ToolCase):
    def test_splines_of_every_kind_lie_on_their_curve(self):
        # A B-spline is its curve between the knots `degree` from either
        # end; an unclamped (periodic, uniform) or rational one, or one
        # whose knots do not start at 0, was taken over all its knots,
        # where it runs off its own curve.
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        ring = [(10, 0, 0), (12, 2, 0), (14, 0, 0), (12, -2, 0)]
        wave = [(0, 5, 0), (2, 8, 0), (4, 4, 0), (6, 7, 0), (8, 5, 0)]
        made = {}
        made["periodic"] = msp.add_spline()
        made["periodic"].set_closed(ring)
        made["periodic rational"] = msp.add_spline()
        made["periodic rational"].set_closed_rational([(x + 10, y, z) for x, y, z in ring], [1, 2, 1, 2])
        made["uniform, unclamped"] = msp.add_spline()
        made["uniform, unclamped"].set_uniform(wave)
        made["clamped, knots from 2"] = msp.add_open_spline(wave, degree=3, knots=[2, 2, 2, 2, 3.5, 6, 6, 6, 6])
        made["rational, knots from 2"] = msp.add_rational_spline([(0, 10), (2, 14), (4, 10)], [1, 3, 1], degree=2,
                                                                 knots=[2, 2, 2, 5, 5, 5])
        made["degree 5"] = msp.add_open_spline([(0, 20), (1, 22), (2, 20), (3, 22), (4, 20), (5, 22)], degree=5)
        made["fit points only"] = msp.add_spline([(0, 30), (1, 32), (3, 31), (5, 33), (7, 30)])
        made["degree 1"] = msp.add_open_spline([(0, 40), (2, 41), (3, 40)], degree=1)
        truth = {}
        for name, s in made.items():
            tool = s.construction_tool()
            knots = tool.knots()
            lo, hi = knots[tool.degree], knots[tool.count]
            truth[name] = [(v.x, v.y) for v in tool.points([lo + (hi - lo) * i / 600 for i in range(601)])]
        out, _ = self.explode(doc, "--count", "40", "--reduce", "off")
        for (name, line), path in zip(truth.items(), out.modelspace()):
            with self.subTest(name):
                closed = name.startswith("periodic")
                got = vertices(path)
                self.assertEqual((path.dxftype(), path.closed, len(got)), ("LWPOLYLINE", closed, 40 + (not closed)))
                size = max(max(x for x, _ in line) - min(x for x, _ in line),
                           max(y for _, y in line) - min(y for _, y in line))
                self.assertLess(max(_off_polyline(p, line) for p in got), 1e-3 * size)
                self.assertLess(math.dist(got[0], line[0]), 1e-5 * size)
                if not closed:
                    self.assertLess(math.dist(got[-1], line[-1]), 1e-5 * size)

    def test_nearly_straight_bulges_stay_on_their_segment(self):
        # A bulge this small is an arc of a radius of millions of chords,
        # whose centre no 32-bit real holds to within its sagitta: its
        # nodes landed 10 units off, and even at 1e-4 its ends missed the
        # vertices by more than the sagitta.
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        for i, bulge in enumerate((1e-12, -1e-6, 1e-4)):
            msp.add_lwpolyline([(20, 10 + i, 0, 0, bulge), (23, 10 + i)], format="xyseb")
        msp.add_lwpolyline([(0, 0, 0, 0, 0.01), (3, 0)], format="xyseb")
        # nearly a full circle: as large a radius, but an arc
        msp.add_lwpolyline([(0, 5, 0, 0, 100), (1, 5)], format="xyseb")
        out, _ = self.explode(doc, "--count", "4", "--reduce", "off")
        k = (1 - 100 ** 2) / 400
        centre, radius = (0.5, 5 + k), 10001 / 400
        got = vertices(out.modelspace()[-1])
        self.assertEqual(len(got), 5)
        self.assertLess(max(math.dist(got[0], (0, 5)), math.dist(got[-1], (1, 5))), 1e-5)
        self.assertLess(max(abs(math.dist(p, centre) - radius) for p in got), 1e-5)
        self.assertLess(min(p[1] for p in got), 5 + 2 * k + 1)  # it goes round the far side
        for (i, bulge), path in zip(enumerate((1e-12, -1e-6, 1e-4, 0.01)), out.modelspace()):
            with self.subTest(bulge):
                start, end = ((20, 10 + i), (23, 10 + i)) if i < 3 else ((0, 0), (3, 0))
                sagitta = abs(bulge) * 1.5
                got = vertices(path)
                self.assertEqual(len(got), 5)
                self.assertLess(max(math.dist(p, q) for p, q in ((got[0], start), (got[-1], end))), 1e-5)
                # the middle node lies off the chord by the sagitta, as near as 32-bit reals tell
                self.assertAlmostEqual(abs(got[2][1] - start[1]), sagitta, delta=2e-5)


class BlocksExploded(ToolCase):
    def test_content_takes_the_references_place_in_the_draw_order(self):
        # the reference is drawn on top; its content, nested one too, must
        # be so after --blocks, and no entry may name the reference gone
        doc = ezdxf.new("R2010")
        inner = doc.blocks.new("IN")
        inner.add_point((0, 0))
        block = doc.blocks.new("B")
        block.add_circle((0, 0), 1)
        block.add_blockref("IN", (1, 1))
        msp = doc.modelspace()
        ref = msp.add_blockref("B", (5, 5))
        line = msp.add_line((0, 0), (9, 9))
        msp.set_redraw_order({ref.dxf.handle: "FFFF"})
        out, _ = self.explode(doc, "--count", "8", "--reduce", "off", "--blocks")
        circle, point, path = out.modelspace()
        self.assertEqual([circle.dxftype(), point.dxftype(), path.dxftype()], ["LWPOLYLINE", "POINT", "LWPOLYLINE"])
        order = dict(out.modelspace().get_redraw_order())
        self.assertEqual((order[circle.dxf.handle], order[point.dxf.handle]), ("FFFF", "FFFF"))
        self.assertEqual(order.get(path.dxf.handle, line.dxf.handle), line.dxf.handle)
        self.assertNotIn(ref.dxf.handle, order)

    def test_groups_that_held_a_reference_hold_its_content(self):
        # the reference is in two groups, one of them with a free arc; its
        # content (a circle, an attribute, a nested reference's line and
        # point) must be in both afterwards, exploded where EXPL explodes
        # it; a reference on a layer that is off stays, and in its group
        doc = ezdxf.new("R2010")
        doc.layers.add("off").off()
        inner = doc.blocks.new("IN")
        inner.add_line((0, 0), (2, 0))
        inner.add_point((1, 1))
        block = doc.blocks.new("B")
        block.add_circle((0, 0), 1)
        block.add_blockref("IN", (1, 1))
        block.add_attdef("TAG", (0, -2))
        msp = doc.modelspace()
        ref = msp.add_blockref("B", (5, 5))
        ref.add_attrib("TAG", "value", (5, 3))
        arc = msp.add_arc((0, 0), 3, 0, 90)
        msp.add_line((0, 0), (9, 9))
        hidden = msp.add_blockref("B", (20, 5), dxfattribs={"layer": "off"})
        doc.groups.new("WITH_ARC").set_data([arc, ref])
        doc.groups.new("ONLY_REF").set_data([ref])
        doc.groups.new("HIDDEN").set_data([hidden])
        out, _ = self.explode(doc, "--count", "8", "--reduce", "off", "--blocks")
        written = list(out.modelspace())
        kinds = [e.dxftype() for e in written]
        self.assertEqual(kinds, ["LWPOLYLINE", "LWPOLYLINE", "POINT", "TEXT", "LWPOLYLINE", "LWPOLYLINE", "INSERT"])
        circle, line, point, text, new_arc, free_line, kept = written
        content = {e.dxf.handle for e in (circle, line, point, text)}
        groups = out.groups
        self.assertEqual({e.dxf.handle for e in groups.get("WITH_ARC")}, content | {new_arc.dxf.handle})
        self.assertEqual({e.dxf.handle for e in groups.get("ONLY_REF")}, content)
        self.assertEqual([e.dxf.handle for e in groups.get("HIDDEN")], [hidden.dxf.handle])
        for e in (circle, line, point, text):
            self.assertTrue({groups.get(n).dxf.handle for n in ("WITH_ARC", "ONLY_REF")} <= set(e.reactors.get()),
                            e.dxftype())
        self.assertNotIn(ref.dxf.handle, {h for g in ("WITH_ARC", "ONLY_REF") for h in groups.get(g).handles()})
        self.assertEqual(text.dxf.text, "value")

    def test_r12_drawing_stays_r12_when_what_r12_lacks_is_exploded(self):
        # A block reference scaled unevenly turns its circle into an
        # ellipse, which R12 lacks; once EXPL has made a path of it the
        # drawing needs no later version. One refused keeps it, and then
        # the drawing is written in the version that holds it.
        doc = ezdxf.new("R12")
        block = doc.blocks.new("B")
        block.add_circle((0, 0), 1)
        doc.modelspace().add_blockref("B", (5, 5), dxfattribs={"xscale": 2})
        out, printed = self.explode(doc, "--count", "6", "--reduce", "off", "--blocks", name="r12.dxf")
        self.assertEqual((out.dxfversion, [e.dxftype() for e in out.modelspace()]), ("AC1009", ["POLYLINE"]))
        self.assertNotIn("written as", printed)
        out, printed = self.explode(doc, "--count", "8000", "--reduce", "off", "--blocks", name="r12.dxf")
        self.assertEqual((out.dxfversion, [e.dxftype() for e in out.modelspace()]), ("AC1015", ["ELLIPSE"]))
        self.assertIn("written as DXF R2000 (AC1015), the lowest that holds all of it: it is R12 (AC1009), which lacks "
                      "ELLIPSE (1)", printed)

    def test_survey_entities_beside_one_at_the_origin_keep_their_precision(self):
        # a title block at (0, 0) beside a plan at survey coordinates: the
        # drawing is millions of units wide, but each far entity is handed
        # over relative to an origin of its own (at one origin the line's
        # nodes were 0.3 units off)
        x, y, r = 2512345.123, 5678901.456, 10.0
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        msp.add_circle((0, 0), 1)
        msp.add_line((x, y), (x + 100, y + 50))
        msp.add_circle((x, y), r)
        out, printed = self.explode(doc, "--count", "8", "--reduce", "off")
        near, line, far = out.modelspace()
        for k, (px, py) in enumerate(vertices(far)):
            a = math.tau * k / 8
            self.assertLess(math.dist((px, py), (x + r * math.cos(a), y + r * math.sin(a))), 1e-4, (k, px, py))
        for k, p in enumerate(vertices(line)):
            self.assertLess(math.dist(p, (x + 100 * k / 8, y + 50 * k / 8)), 1e-4, (k, p))
        self.assertLess(max(abs(math.hypot(*p) - 1) for p in vertices(near)), 1e-6)
        self.assertIn("2 entities far from the others handed to the host relative to origins of their own", printed)


class AsAUserRunsIt(ToolCase):
    def test_printout_read_in_part_gives_no_traceback(self):
        # main.sh plan.dxf | head -3: the reader has gone before the printout
        # (here before its first line); what was written stays
        doc = ezdxf.new("R2010")
        doc.modelspace().add_circle((0, 0), 1)
        src = self.path("piped.dxf")
        doc.saveas(src)
        proc = subprocess.Popen([PYTHON, TOOL, "--host", "native", "--state-dir", self.state, "--no-png", src],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.close()
        err = proc.stderr.read().decode()
        self.assertEqual((proc.wait(), err), (141, ""))
        self.assertEqual([e.dxftype() for e in ezdxf.readfile(self.path("piped_expl.dxf")).modelspace()][-1],
                         "LWPOLYLINE")
