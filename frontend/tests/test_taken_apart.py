"""How the reader takes a drawing apart for the host, where it does so
another way than ezdxf would: a spline's Bezier pieces worked out on
pairs of reals, a whole drawing's pieces checked against the host's
32-bit reals and its bound on points at once, the checks of a drawing's
values on arrays. Each gives the values ezdxf's own way gives, which the
cases compare exactly; the kept entities are checked by what the written
file holds.
"""
import json
import os
import sys
import unittest

import ezdxf
from ezdxf.math import BSpline

from test_dxf import ToolCase, run_tool

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "frontend"))
from dxf import limits, read, to_host  # noqa: E402


def _splines():
    """(what, B-spline) of the kinds the reader decomposes itself"""
    wave = [(0, 0), (1, 2.5), (3, -1), (4, 1.25), (6, 0), (7, 2), (8, -0.5), (9.75, 1)]
    out = []
    for degree in (1, 2, 3):
        out.append((f"clamped, degree {degree}", BSpline(wave, order=degree + 1)))
    out += [
        # a knot twice and a knot as often as the degree inside the domain
        ("a double knot", BSpline(wave, order=4, knots=[0, 0, 0, 0, 0.3, 0.3, 0.7, 0.8, 1, 1, 1, 1])),
        ("a triple knot", BSpline(wave, order=4, knots=[0, 0, 0, 0, 0.4, 0.4, 0.4, 0.9, 1, 1, 1, 1])),
        # equal only within math.isclose's tolerance: one knot of two
        ("knots equal within rounding", BSpline(wave, order=4,
                                                knots=[0, 0, 0, 0, 0.25, 0.5, 0.5 + 1e-12, 0.75, 1, 1, 1, 1])),
        ("uneven spacing", BSpline(wave, order=4, knots=[0, 0, 0, 0, 0.01, 0.02, 0.9, 0.999, 1, 1, 1, 1])),
        # survey coordinates: the arithmetic near the ends of a double's precision
        ("far from the origin", BSpline([(4.2e6 + x * 1e-3, 5.1e6 - y / 3) for x, y in wave], order=4)),
        ("a fit-point spline's", ezdxf.math.fit_points_to_cad_cv(wave)),
    ]
    # unclamped: clamped first, as the reader does
    out.append(("uniform, clamped by the reader",
                to_host._clamped(BSpline(wave, order=4, knots=list(range(len(wave) + 4))))))
    return out


class BezierPieces(unittest.TestCase):
    def test_the_pieces_are_ezdxfs_exactly(self):
        for what, tool in _splines():
            with self.subTest(what):
                self.assertTrue(tool.is_clamped and not tool.is_rational)
                want = [[(v.x, v.y) for v in piece] for piece in tool.bezier_decomposition()]
                got = to_host._bezier_decomposition(tool)
                self.assertEqual(len(got), len(want))
                self.assertEqual(got, want)  # the same doubles, not nearly


F32_MAX = 3.4028234663852886e38


class ThirtyTwoBitReals(unittest.TestCase):
    def test_each_piece_fits_as_its_largest_value_does(self):
        E = to_host.Entity
        cases = [
            # (what, piece, whether it fits the host's reals)
            ("a line", E("line", 1, "0", [1, 2, 3, 4]), True),
            ("the largest 32-bit real", E("circle", 1, "0", [F32_MAX, -F32_MAX, 1]), True),
            # rounds down to the largest float32 rather than up to infinity
            ("just beyond it, rounding to it", E("point", 1, "0", [F32_MAX * (1 + 2 ** -26), 0]), True),
            ("beyond it", E("arc", 1, "0", [0, 0, 3.5e38, 0, 90]), False),
            ("an angle beyond it", E("arc", 1, "0", [0, 0, 1, 1e39, 90]), False),
            ("a NaN", E("ellipse", 1, "0", [0, 0, 1, 0, float("nan"), 0, 1]), False),
            ("-0.0 and tiny reals", E("line", 1, "0", [-0.0, 1e-320, 0.0, -1e-45]), True),
            ("a bezier's points", E("bezier", 1, "0", points=[(0, 0), (1, 1), (2, 1), (3, 0)]), True),
            ("a bezier's last point beyond", E("bezier", 1, "0", points=[(0, 0), (1, 1), (2, 1), (3, 1e39)]), False),
            ("a bezier's point infinite", E("bezier", 1, "0", points=[(0, float("-inf")), (1, 1)]), False),
            ("a text", E("text", 1, "0", [5, 6], text="x"), True),
        ]
        for what, piece, fits in cases:
            with self.subTest(what):
                self.assertIs(to_host._fits(piece), fits)
        # an entity of several pieces fits when each does, checked together
        groups = [[c[1] for c in cases[:3]], [c[1] for c in cases[2:5]], [], [cases[7][1], cases[10][1]]]
        self.assertEqual(to_host._fitting(groups).tolist(), [True, False, True, True])

    def test_origins_of_pieces_and_a_drawing(self):
        E = to_host.Entity
        near = [E("line", 1, "0", [0, 0, 10, 0]), E("circle", 2, "0", [30, 5, 2])]
        survey = [E("line", 1, "0", [4.2e6, 5.1e6, 4.2e6 + 10, 5.1e6 + 3]),
                  E("bezier", 2, "0", points=[(4.2e6, 5.1e6), (4.2e6 + 1, 5.1e6 + 7), (4.2e6 + 4, 5.1e6)])]
        ellipse = [E("ellipse", 1, "0", [1000.5, -2000.5, 3, 4, 0.5, 0, 6.28])]
        cases = [
            # (what, pieces, base, far, the origin)
            ("around the origin", near, (0.0, 0.0), 4.0, (0.0, 0.0)),
            ("at survey coordinates", survey, (0.0, 0.0), 4.0, (4200005.0, 5100004.0)),
            ("near enough to the base", survey, (4.2e6, 5.1e6), 1000.0, (4.2e6, 5.1e6)),
            # its reach is its major axis' length, 5: 10 wide, 1000 sizes away at most
            ("an ellipse by its reach", ellipse, (0.0, 0.0), 100.0, (1000.0, -2000.0)),
            ("an ellipse near enough", ellipse, (0.0, 0.0), 300.0, (0.0, 0.0)),
            ("no pieces", [], (7.0, 8.0), 4.0, (7.0, 8.0)),
            ("a bezier without points", [E("bezier", 1, "0")], (7.0, 8.0), 4.0, (7.0, 8.0)),
        ]
        for what, pieces, base, far, origin in cases:
            with self.subTest(what):
                self.assertEqual(to_host._origin_for(pieces, base, far), origin)
        # a title block at (0, 0) beside a plan at survey coordinates: the
        # drawing's origin stays, the plan takes one of its own
        self.assertEqual(to_host.local_origin(near + survey), (0.0, 0.0))
        self.assertEqual(to_host._origin_for(survey, (0.0, 0.0), to_host.FAR_FROM_ORIGIN), (4200005.0, 5100004.0))
        # the bounds of a whole drawing's entities at once, one without pieces among them
        inf = float("inf")
        bounds = to_host._group_bounds(to_host._Gathered([near, [], ellipse, survey]))
        self.assertEqual([b.tolist() for b in bounds],
                         [[0.0, inf, 995.5, 4.2e6], [0.0, inf, -2005.5, 5.1e6],
                          [32.0, -inf, 1005.5, 4.2e6 + 10], [7.0, -inf, -1995.5, 5.1e6 + 7]])


class KeptForTheHost(ToolCase):
    def test_an_entity_the_host_cannot_hold_is_kept_among_those_it_explodes(self):
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        big = 1e39  # beyond the largest 32-bit real
        # an entity of more points than a host entity holds: a cubic spline's
        # Bezier pieces take 3 points each
        n = limits.MAX_HOST_POINTS // 3 + 3
        many = [(i * 0.01, (i % 7) * 0.1) for i in range(n)]
        made = [
            # (the entity, why it is kept or None: exploded)
            (msp.add_line((0, 0), (5, 0)), None),
            (msp.add_line((0, 1), (big, 1)), "32-bit"),
            (msp.add_circle((0, 2), big), "32-bit"),
            (msp.add_arc((10, 0), 2, 0, 90), None),
            (msp.add_ellipse((0, big), (2, 0), 0.5), "32-bit"),
            (msp.add_lwpolyline([(0, 3), (4, 3), (4, big), (0, 6)]), "32-bit"),
            (msp.add_lwpolyline([(0, 7), (4, 7), (4, 9, 0, 0, 0.5)], format="xyseb"), None),
            (msp.add_open_spline([(0, 10), (1, 12), (3, 9), (big, 11)]), "32-bit"),
            (msp.add_open_spline(many), "points"),
            # too many points and a value too large: the values are told first
            (msp.add_open_spline(many[:-1] + [(big, 0)]), "32-bit"),
            (msp.add_open_spline([(0, 20), (1, 22), (3, 19), (4, 21)]), None),
            (msp.add_text("beside", dxfattribs={"insert": (big, 0)}), "32-bit"),
        ]
        src = self.path("big.dxf")
        doc.saveas(src)
        report = self.path("report.json")
        proc = run_tool(src, "--no-png", "--count", "4", "--reduce", "off", "--report", report,
                        state_dir=self.state)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        out = ezdxf.readfile(self.path("big_expl.dxf"))
        written = {e.dxf.handle: e for e in out.modelspace()}
        with open(report) as f:
            records = {r.get("handle"): r for r in json.load(f)["drawings"][0]["entities"]}
        reasons = {"32-bit": "its values do not fit the host's 32-bit reals",
                   "points": f"more than the {limits.MAX_HOST_POINTS} one holds"}
        for entity, why in made:
            handle = entity.dxf.handle
            with self.subTest(f"{entity.dxftype()} #{handle}"):
                if why is None:
                    self.assertNotIn(handle, written, "exploded: its path takes its place")
                else:
                    kept = written[handle]
                    self.assertEqual(kept.dxftype(), entity.dxftype())
                    self.assertIn(reasons[why], json.dumps(records[handle]))
        # the exploded ones: a path each, in their places
        self.assertEqual(len(written), len(made))


class ValueChecks(unittest.TestCase):
    def test_a_value_that_is_no_number_is_found_wherever_it_is(self):
        nan, inf = float("nan"), float("inf")
        cases = [
            # (what, add it, what the error says, or None: the drawing reads)
            ("a line's end", lambda m: m.add_line((0, 0), (nan, 1)), "LINE #{h}: end is"),
            ("a circle's radius", lambda m: m.add_circle((0, 0), inf), "CIRCLE #{h}: radius is inf"),
            ("a polyline's width", lambda m: m.add_lwpolyline([(0, 0, nan, 0, 0), (1, 0)], format="xyseb"),
             "LWPOLYLINE #{h}: its points hold a value that is not a number"),
            ("a bulge of NaN", lambda m: m.add_lwpolyline([(0, 0, 0, 0, nan), (1, 0)], format="xyseb"),
             "LWPOLYLINE #{h}: its points hold a value that is not a number"),
            ("a bulge too large", lambda m: m.add_lwpolyline([(0, 0, 0, 0, 0), (1, 0, 0, 0, 2.0 ** 60), (2, 1)],
                                                              format="xyseb"),
             "LWPOLYLINE #{h}: a bulge is too large for an angle"),
            ("a spline's control point", lambda m: m.add_open_spline([(0, 0), (1, inf), (2, 0), (3, 1)]),
             "SPLINE #{h}: its control points hold"),
            ("a spline's fit point", lambda m: m.add_spline([(0, 0), (1, 1), (2, -inf), (3, 1)]),
             "SPLINE #{h}: its fit points hold"),
            ("a spline's knot", lambda m: _with(m.add_open_spline([(0, 0), (1, 1), (2, 0), (3, 1)]), "knots", 5, nan),
             "SPLINE #{h}: its knots hold"),
            ("a spline's weight", lambda m: m.add_rational_spline([(0, 0), (1, 1), (2, 0), (3, 1)], [1, nan, 1, 1]),
             "SPLINE #{h}: its weights hold"),
            # reals whose sum overflows, each of them finite: nothing wrong
            ("huge finite reals", lambda m: m.add_lwpolyline([(1.7e308, 1.7e308), (1.7e308, -1.7e308),
                                                                (1.7e308, 1.7e308)]), None),
            ("huge finite control points", lambda m: m.add_open_spline([(1.7e308, 0), (1.7e308, 1), (1.7e308, 0),
                                                                        (1.7e308, 1)]), None),
            ("a point with every coordinate huge", lambda m: m.add_point((1.7e308, 1.7e308, 1.7e308)), None),
        ]
        for what, add, says in cases:
            with self.subTest(what):
                doc = ezdxf.new("R2010")
                entity = add(doc.modelspace())
                if says is None:
                    read.check_values("in.dxf", doc)
                    continue
                with self.assertRaises(read.ReadError) as caught:
                    read.check_values("in.dxf", doc)
                self.assertIn(says.format(h=entity.dxf.handle), str(caught.exception))


def _with(spline, key, at, value):
    values = list(getattr(spline, key))
    values[at] = value
    setattr(spline, key, values)
    return spline


if __name__ == "__main__":
    unittest.main()
