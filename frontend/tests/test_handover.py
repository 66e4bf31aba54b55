"""The host's result files read back and joined into one path per entity:
a file as the host writes it read at once, and as the line-by-line reader
reads it (the same floats, bit for bit, the same errors); a file in any
other form read line by line; each kind of piece joined into its source's
path, in the drawing's coordinates, widths and bulges in their places;
and the join done file by file as the host saves them.
"""
import os
import random
import re
import struct
import sys
import tempfile
import unittest
from array import array

from test_dxf import ROOT

sys.path.insert(0, os.path.join(ROOT, "frontend"))
from dxf import drawfile, from_host  # noqa: E402
from dxf.drawfile import Entity  # noqa: E402
from dxf.hostlines import Outcome  # noqa: E402
from dxf.to_host import Source  # noqa: E402


def _f32_words(count, seed):
    """%.9g words of float32 values of every size the host writes: drawing
    units, tiny and huge ones, signed zeros, exact integers"""
    rnd = random.Random(seed)
    values = [0.0, -0.0, 1.0, -1.0, 100.0, 3.4028235e38, 1.17549435e-38, 1.4e-45, 16777216.0, 0.1]
    while len(values) < count:
        exp = rnd.choice((rnd.uniform(-3, 3), rnd.uniform(-45, 38)))
        values.append(rnd.choice((-1, 1)) * rnd.random() * 10.0 ** exp)
    return ["%.9g" % struct.unpack("<f", struct.pack("<f", v))[0] for v in values]


def _path(ident, words, closed=False, layer="0"):
    return f"path {ident} {layer} {'closed' if closed else 'open'} 1.5 {len(words) // 2} {' '.join(words)}".rstrip()


class ResultFiles(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="test_handover.")

    def tearDown(self):
        self._tmp.cleanup()

    def file(self, data: bytes) -> str:
        path = os.path.join(self._tmp.name, "part0000.out.txt")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read_both(self, data: bytes):
        """read_paths and the line-by-line reader on the same file, each
        as the join sees it: a path's nodes and closed flag by id, the
        other ids, the largest id"""
        path = self.file(data)
        got = drawfile.read_paths(path)
        mine = {i: (got.nodes[a:a + n].tobytes(), c) for i, (a, n, c) in got.at.items()}
        paths, others, last = {}, [], 0
        for e in drawfile.read_drawing(path, arrays=True):
            last = max(last, e.id)
            if e.kind == "path":
                paths[e.id] = (array("d", [v for p in e.points for v in p]).tobytes(), e.closed)
            else:
                paths.pop(e.id, None)
                others.append(e.id)
        return (mine, got.others, got.last), (paths, others, last)

    def test_each_form_read_as_line_by_line(self):
        many = _f32_words(4000, 17)
        at_once_forms = [
            ("paths of every size", "\n".join([_path(1, many[:2000]), _path(2, ["1", "2"], closed=True),
                                               _path(3, []), _path(4, many[2000:])]) + "\n"),
            ("other kinds beside", "point 7 0 1 2\n" + _path(8, ["-0", "1e+10", "2.5e-05", "3"]) +
             "\ntext 9 walls 1 2 a text\nline 10 0 1 2 3 4\n"),
            ("a layer percent-encoded, no last line end", _path(11, ["1", "2", "3", "4"], layer="a%20b%25")),
            ("no paths at all", "point 12 0 1 2\ntext 13 0 3 4\n"),
            ("no lines at all", ""),
            ("a comment and blank lines", "# saved\n\n" + _path(14, ["1", "2"]) + "\n\n"),
            ("an id whose last line is no path", _path(15, ["1", "2"]) + "\ntext 15 0 1 2 t\n"),
            # not as the host writes them, but read at once as float() reads them
            ("reals in other forms", _path(16, ["nan", "-nan", "-inf", "+2", ".5", "5.", "1E5", "infinity"]) + "\n"),
        ]
        other_forms = [
            ("a tab between reals", _path(20, ["1", "2", "3", "4"]).replace("1 2", "1\t2") + "\n"),
            ("two blanks", _path(21, ["1", "2"]).replace(" 1 ", "  1 ") + "\n"),
            ("CR LF line ends", (_path(22, ["1", "2"]) + "\r\n" + _path(23, ["3", "4"]) + "\r\n")),
            ("a blank at a line's end", _path(24, ["1", "2"]) + " \n"),
            ("a text of other bytes", "text 25 0 1 2 caf\u00e9\n" + _path(26, ["5", "6"]) + "\n"),
            ("a leading blank", " " + _path(28, ["1", "2"]) + "\n"),
            ("a real with an underscore, as float() reads it", _path(29, ["1_5", "2"]) + "\n"),
        ]
        for at_once, cases in ((True, at_once_forms), (False, other_forms)):
            for name, text in cases:
                with self.subTest(name):
                    data = text.encode("utf-8")
                    mine, theirs = self.read_both(data)
                    self.assertEqual(mine, theirs)
                    self.assertEqual(drawfile._read_paths_at_once(data, "f") is not None, at_once)
        mine, _ = self.read_both((_path(1, many) + "\n").encode())
        self.assertEqual(mine[0][1][0], array("d", map(float, many)).tobytes())

    def test_a_damaged_file_fails_as_line_by_line(self):
        good = _path(1, ["1", "2"])
        cases = [
            ("reals that are not one", good + "\n" + _path(2, ["1.2.3", "4"]) + "\n"),
            ("reals run together", _path(2, ["1-2", "4"]) + "\n"),
            ("fewer reals than nodes", "path 3 0 open 1 2 1 2 3\n"),
            ("more reals than nodes", "path 3 0 open 1 1 1 2 3\n"),
            ("a count that is no number", "path 3 0 open 1 x 1 2\n"),
            ("a SegTotal that is no number", "path 3 0 open y 1 1 2\n"),
            ("a layer's escape that is none", "path 3 a%G1 open 1 1 1 2\n"),
            ("an id that is no number", "path x 0 open 1 1 1 2\n"),
            ("a kind the file has not", good + "\nspline 4 0 1 2\n"),
            ("a bad path before a bad line of another kind", _path(2, ["1e", "4"]) + "\npoint 5 0 1\n"),
        ]
        for name, text in cases:
            with self.subTest(name):
                path = self.file(text.encode())
                with self.assertRaises(ValueError) as line_by_line:
                    drawfile.read_drawing(path, arrays=True)
                with self.assertRaises(ValueError) as at_once:
                    drawfile.read_paths(path)
                self.assertEqual(str(at_once.exception), str(line_by_line.exception))


class DrawingFilesWritten(unittest.TestCase):
    """The lines the host reads: every real the float32 nearest to it in
    nine digits, which reads back as that float32; a value no float32
    holds refused with its name."""

    def test_each_kind_written_as_the_host_reads_it(self):
        cases = [
            (Entity("line", 3, "a b", [0.1, -0.0, 1e-40, 3.4e38]),
             "line 3 a%20b 0.100000001 -0 9.9999461e-41 3.39999995e+38"),
            (Entity("bezier", 4, "0", points=[(0, 0), (1, 2), (3, 4), (1 / 3, 5)], closed=False),
             "bezier 4 0 open 4 0 0 1 2 3 4 0.333333343 5"),
            (Entity("path", 5, "%", points=[(1, 1), (2, 2)], closed=True, seg_total=2.5),
             "path 5 %25 closed 2.5 2 1 1 2 2"),
            (Entity("text", 6, "0", [1, 2], text="two\nlines"), "text 6 0 1 2 two lines"),
            (Entity("arc", 7, "0", [0, 0, 1, 45, -90]), "arc 7 0 0 0 1 45 -90"),
        ]
        for entity, line in cases:
            with self.subTest(line):
                self.assertEqual(entity.line(), line)
                back = drawfile.parse_line(line, "f", arrays=True)
                # as the host reads them: float32, each the one written
                self.assertEqual(array("f", back.values).tobytes(), array("f", entity.values).tobytes())
                self.assertEqual(array("f", [v for p in back.points for v in p]).tobytes(),
                                 array("f", [v for p in entity.points for v in p]).tobytes())

    def test_a_value_no_32_bit_real_holds_refused(self):
        for bad in (float("inf"), float("-inf"), float("nan"), 1e39):
            with self.subTest(bad):
                with self.assertRaisesRegex(ValueError, f"^{re.escape(repr(bad))} does not fit a 32-bit real$"):
                    Entity("line", 1, "0", [0.0, bad, 1.0, 2.0]).line()


def _line(i):
    return Entity("line", i, "0", [0.0, 0.0, 1.0, 0.0])


def _span(start, end, bulge=0.0, ws=0.0, we=0.0):
    return (*start, *end, bulge, ws, we)


def _spans(*spans):
    return array("d", [v for span in spans for v in span])


class Joined(unittest.TestCase):
    """A small drawing's sources, the result files the host would write of
    them (a polyline's pieces across two files, a file without paths) and
    its outcomes, joined; each path's vertex rows as a user finds them in
    the written LWPOLYLINE: x, y, start width, end width, bulge."""

    ORIGIN = (100.0, 200.0)

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="test_handover.")
        self.sources = [
            Source(None, "LINE", [_line(1)]),
            # open: a converted piece of constant width, a refused bulged
            # one, a converted one whose width grows from 0 to 1
            Source(None, "LWPOLYLINE", [_line(2), _line(3), _line(4)], polyline=True, spans=_spans(
                _span((100.0, 200.0), (102.0, 200.0), 0.0, 0.5, 0.5),
                _span((102.0, 200.0), (102.0, 202.0), 0.4),
                _span((102.0, 202.0), (100.0, 202.0), 0.0, 0.0, 1.0))),
            # closed, its widths negative zeros, kept as they are
            Source(None, "LWPOLYLINE", [_line(5), _line(6)], closed=True, polyline=True, spans=_spans(
                _span((100.0, 200.0), (101.0, 200.0), 0.0, -0.0, -0.0),
                _span((101.0, 200.0), (100.0, 200.0), 0.0, -0.0, -0.0))),
            Source(None, "CIRCLE", [_line(7)], closed=True, origin=(5000.0, 5000.0)),
            Source(None, "ELLIPSE", [_line(8)]),  # a path without nodes
            Source(None, "POINT", [Entity("point", 9, "0", [1.0, 2.0])]),
        ]
        files = [
            _path(1, ["0", "0", "1", "0", "2", "0"]) + "\n" + _path(2, ["0", "0", "1", "0", "2", "0"]) +
            "\narc 3 0 2 1 1 -90 180\n",
            _path(4, ["2", "2", "1", "2", "0", "2"]) + "\n" + _path(5, ["0", "0", "1", "0"]) + "\n" +
            _path(6, ["1", "0", "0", "0"]) + "\n",
            _path(7, ["1", "0", "0", "1"], closed=True) + "\n" + _path(8, []) + "\n",
            "point 9 0 1 2\n",
        ]
        self.files = []
        for i, text in enumerate(files):
            self.files.append(os.path.join(self._tmp.name, f"part{i:04d}.out.txt"))
            with open(self.files[-1], "w") as f:
                f.write(text)
        converted = Outcome("converted", 3, 3, 0.0)
        self.outcomes = {1: converted, 2: converted, 3: Outcome("refused"), 4: Outcome("converted", 3, 3, 0.25),
                         5: Outcome("converted", 2, 2, 0.0), 6: Outcome("converted", 2, 2, 0.0),
                         7: Outcome("converted", 2, 2, None), 8: Outcome("converted", 0, 0, 0.0),
                         9: Outcome("unchanged")}

    def tearDown(self):
        self._tmp.cleanup()

    EXPECTED = [
        # rows; closed, converted, refused, left, empty, nodes before, largest drop
        ([(100, 200, 0, 0, 0), (101, 200, 0, 0, 0), (102, 200, 0, 0, 0)], (False, 1, 0, 0, False, 3, 0.0)),
        ([(100, 200, 0.5, 0.5, 0), (101, 200, 0.5, 0.5, 0), (102, 200, 0, 0, 0.4),
          (102, 202, 0, 0.5, 0), (101, 202, 0.5, 1, 0), (100, 202, 0, 0, 0)], (False, 2, 1, 0, False, 6, 0.25)),
        ([(100, 200, -0.0, -0.0, 0), (101, 200, -0.0, -0.0, 0)], (True, 2, 0, 0, False, 2, 0.0)),
        ([(5001, 5000, 0, 0, 0), (5000, 5001, 0, 0, 0)], (True, 1, 0, 0, False, 2, None)),
        (None, (False, 0, 0, 0, True, 0, None)),
        (None, (False, 0, 0, 0, False, 0, None)),
    ]

    def check(self, outcomes):
        self.assertEqual(len(outcomes), len(self.EXPECTED))
        for o, (rows, facts) in zip(outcomes, self.EXPECTED):
            with self.subTest(o.source.dxftype, pieces=[p.id for p in o.source.pieces]):
                want = None if rows is None else array("d", [float(v) for r in rows for v in r]).tobytes()
                self.assertEqual(None if o.vertices is None else o.vertices.tobytes(), want)
                self.assertEqual((o.closed, o.converted, o.refused, o.left, o.empty, o.nodes_before, o.largest_drop),
                                 facts)

    def test_each_kind_of_piece_joined_into_its_path(self):
        self.check(from_host.outcomes_of(self.sources, self.files, self.outcomes, self.ORIGIN))

    def test_joined_file_by_file_as_the_host_saves_them(self):
        join = from_host.Join(self.sources, self.files, self.ORIGIN)
        joined = []
        for saved in range(1, len(self.files) + 1):
            join.saved(saved, self.outcomes)
            joined.append(len(join.out))
        # the polyline waits for its last piece, in the second file; the
        # ellipse's file holds the largest id up to the point's
        self.assertEqual(joined, [1, 3, 5, 6])
        self.check(join.done(self.outcomes))

    def test_a_file_that_cannot_be_read_is_told_once_the_host_is_done(self):
        with open(self.files[1], "a") as f:
            f.write("path 40 0 open 1 2 1\n")
        join = from_host.Join(self.sources, self.files, self.ORIGIN)
        for saved in range(1, len(self.files) + 1):
            join.saved(saved, self.outcomes)  # the host's run goes on
        self.assertEqual(len(join.out), 1)
        with self.assertRaisesRegex(ValueError, r"part0001\.out\.txt:4: 2 points expected"):
            join.done(self.outcomes)


if __name__ == "__main__":
    unittest.main()
