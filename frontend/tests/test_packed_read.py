"""The reader's load of a DXF file, its entities' tags packed until ezdxf
builds them, against ezdxf's own load of the same file: the drawings of
every version and line end, files with what exporters write around the
entities (comments, tags outside a section, a second EOF, sections ezdxf
does not know, binary data, points in 2D and 3D, whole numbers written
as reals), and every public drawing of samples/corpus/. Each must give
the same drawing, written to the same bytes; a damaged file the same
error, word for word.
"""
import io
import logging
import os
import sys
import tempfile
import unittest

import ezdxf
from ezdxf.document import Drawing
from ezdxf.lldxf.tagger import ascii_tags_loader
from ezdxf.lldxf.validator import is_binary_dxf_file

from test_read_back import CORPUS, LINE_ENDS, VERSIONS, drawing_bytes, every_curve

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "frontend"))
from dxf import tagpack  # noqa: E402


def written(doc) -> str:
    """the drawing as ezdxf writes it, its time stamps fixed"""
    stream = io.StringIO()
    doc.write(stream)
    return stream.getvalue()


def loaded(load, *args):
    """('ok', the drawing written, ezdxf's warnings) or ('error', the
    exception's type and message, the warnings)"""
    log = io.StringIO()
    handler = logging.StreamHandler(log)
    logger = logging.getLogger("ezdxf")
    logger.addHandler(handler)
    try:
        return "ok", written(load(*args)), log.getvalue()
    except Exception as err:
        return "error", f"{type(err).__name__}: {err}", log.getvalue()
    finally:
        logger.removeHandler(handler)


def r12(entities: str, before: str = "", after: str = "") -> str:
    """an R12 file of a header, the entities given and an EOF"""
    return ("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n" + before
            + "  0\nSECTION\n  2\nENTITIES\n" + entities + "  0\nENDSEC\n" + after + "  0\nEOF\n")


LINE = "  0\nLINE\n  8\n0\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 11\n4.0\n 21\n1.0\n 31\n0.0\n"

# what exporters write around the entities, each a whole file ezdxf reads
QUIRKS = {
    "comments": r12("999\nwritten by hand\n" + LINE + "999\nagain\n"),
    "tags outside a section": r12(LINE, before="  0\nLINE\n  8\n0\n"),
    "a second EOF": r12(LINE, after="  0\nEOF\n"),
    "data beyond EOF": r12(LINE) + "trash\nbeyond\n",
    "a section ezdxf does not know": r12(LINE, after="  0\nSECTION\n  2\nOWNSECTION\n  1\nkept\n  0\nENDSEC\n"),
    "a thumbnail": r12(LINE, after="  0\nSECTION\n  2\nTHUMBNAILIMAGE\n 90\n2\n310\nABCD\n  0\nENDSEC\n"),
    "2D points": r12("  0\nLINE\n  8\n0\n 10\n1.0\n 20\n2.0\n 11\n3.0\n 21\n4.0\n"),
    "a whole number as a real": r12("  0\nLINE\n  8\n0\n 62\n3.0\n 10\n0\n 20\n0\n 11\n1\n 21\n1\n"),
    "no ENTITIES section": ("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n"
                            "  0\nEOF\n"),
    "an empty ENTITIES section": r12(""),
    "XDATA with a point and binary data": r12(
        "  0\nLINE\n  8\n0\n 10\n0\n 20\n0\n 11\n1\n 21\n1\n1001\nACAD\n1010\n1.5\n1020\n2.5\n1030\n3.5\n"
        "1004\n0102FF\n1000\nnote\n", before="  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nAPPID\n 70\n1\n"
        "  0\nAPPID\n  2\nACAD\n 70\n0\n  0\nENDTAB\n  0\nENDSEC\n"),
}

# damaged files, each failing ezdxf's load
DAMAGED = {
    "a section without its ENDSEC": r12(LINE).replace("  0\nENDSEC\n  0\nEOF", "  0\nEOF"),
    "a second SECTION inside one": r12(LINE).replace(LINE, LINE + "  0\nSECTION\n  2\nBLOCKS\n"),
    "an ENDSEC without its SECTION": r12(LINE) .replace("  0\nEOF", "  0\nENDSEC\n  0\nEOF"),
    "a section without its name": r12(LINE).replace("  2\nENTITIES\n", ""),
    "no EOF": r12(LINE).replace("  0\nEOF\n", ""),
    "a group code that is no number": r12(LINE.replace(" 20\n", "2x\n")),
    "a real that is no number": r12(LINE.replace("4.0", "four")),
    "a point without its y": r12(LINE.replace(" 21\n1.0\n", "")),
    "binary data that is no hex": r12(LINE, after="  0\nSECTION\n  2\nOBJECTS\n  0\nXRECORD\n  5\n9\n310\nXYZ\n"
                                                  "  0\nENDSEC\n"),
}


class PackedReadAsEzdxfReads(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="packed_read.")
        ezdxf.options.write_fixed_meta_data_for_testing = True

    def tearDown(self):
        ezdxf.options.write_fixed_meta_data_for_testing = False
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def assert_read_alike(self, path, what):
        ours, theirs = loaded(tagpack.readfile, path), loaded(ezdxf.readfile, path)
        self.assertEqual(ours[0], theirs[0], f"{what}: {ours[1][:300]} against {theirs[1][:300]}")
        self.assertTrue(ours[1] == theirs[1], f"{what}: not the same drawing")
        self.assertEqual(ours[2], theirs[2], what)
        return ours[0]

    def file(self, name, data: bytes) -> str:
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_every_version_and_line_end(self):
        for version in VERSIONS:
            for form in LINE_ENDS:
                with self.subTest(version=version, form=form):
                    path = self.file(f"{version}_{form}.dxf", drawing_bytes(every_curve(version), True, 1, form))
                    # ezdxf's own read takes no byte order mark (the reader
                    # takes it off before): both fail on it alike
                    self.assertEqual(self.assert_read_alike(path, f"{version} {form}"),
                                     "error" if form == "BOM" else "ok")

    def test_what_exporters_write_around_the_entities(self):
        for what, text in QUIRKS.items():
            with self.subTest(what):
                path = self.file("quirk.dxf", text.encode("cp1252"))
                self.assertEqual(self.assert_read_alike(path, what), "ok")

    def test_a_damaged_file_fails_alike(self):
        for what, text in DAMAGED.items():
            with self.subTest(what):
                path = self.file("damaged.dxf", text.encode("cp1252"))
                self.assertEqual(self.assert_read_alike(path, what), "error")

    def test_a_file_that_is_no_dxf_fails_alike(self):
        for what, data in (("empty", b""), ("text", b"hello\nworld\n"), ("missing", None)):
            with self.subTest(what):
                path = self.file("not.dxf", data) if data is not None else os.path.join(self.dir, "missing.dxf")
                self.assertEqual(self.assert_read_alike(path, what), "error")

    def test_a_file_without_header_loads_alike(self):
        # the reader's own tag stream for such a file, through both loads
        text = r12(LINE)
        text = text[text.index("  0\nENDSEC\n") + len("  0\nENDSEC\n"):]
        ours = loaded(lambda: tagpack.load(ascii_tags_loader(io.StringIO(text))))
        theirs = loaded(lambda: Drawing.load(ascii_tags_loader(io.StringIO(text))))
        self.assertEqual(ours[0], "ok", ours[1])
        self.assertTrue(ours[1] == theirs[1], "not the same drawing")

    def test_every_public_drawing(self):
        names = sorted(n for n in os.listdir(CORPUS) if n.lower().endswith(".dxf"))
        self.assertGreater(len(names), 50)
        outcomes = set()
        for name in names:
            path = os.path.join(CORPUS, name)
            if is_binary_dxf_file(path):
                continue  # read by ezdxf itself
            with self.subTest(name):
                outcomes.add(self.assert_read_alike(path, name))
        # both kinds are among them: drawings ezdxf reads and damaged ones
        self.assertEqual(outcomes, {"ok", "error"})


if __name__ == "__main__":
    unittest.main()
