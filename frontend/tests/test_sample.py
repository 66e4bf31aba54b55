"""The sample drawing under each row of settings the README shows, against
the counts given for it: the per-type table of the README's section on
the settings at work on the sample, and the rows of the printout that
docs/main-job.md shows.

The figures are read from those texts themselves, so that they and the
product cannot drift apart. Each run is judged by the drawing it wrote
(its paths and their nodes, counted by the type of the entity each path
stands in place of) and then by its printout.
"""
import os
import re
import shlex

import ezdxf

from test_dxf import ROOT, ToolCase, run_tool

README = os.path.join(ROOT, "README.md")
MAIN_JOB = os.path.join(ROOT, "docs", "main-job.md")
SAMPLE = os.path.join(ROOT, "samples", "sample.dxf")
COLUMNS = ("entities", "converted", "unchanged", "refused", "nodes before", "nodes after")


def section(text, heading):
    """the lines of the section under that heading, up to the next heading
    of its level or a higher one"""
    lines = text.splitlines()
    level = heading.split()[0]
    start = lines.index(heading) + 1
    for end in range(start, len(lines)):
        if re.match(r"#{1,%d} " % len(level), lines[end]):
            return lines[start:end]
    return lines[start:]


def sample_table(text):
    """the settings of each column (the main job's options on the sample, in
    the order the section's commands give them) and the table: {type:
    (entities, [nodes of each column])}, and the row of all curves"""
    lines = section(text, "### The settings at work on the sample drawing")
    columns = []
    for line in lines:
        m = re.match(r"\s+\./tools/main\.sh samples/sample\.dxf (.*)$", line)
        if m:
            words = shlex.split(m.group(1))
            at = words.index("--png")  # the picture's name is no setting
            columns.append(tuple(words[:at] + words[at + 2:]))
    rows, total = {}, None
    for line in lines:
        cells = [c.strip().strip("*") for c in line.strip().strip("|").split("|")]
        m = re.match(r"([A-Z0-9_]+) \((\d+)\)$", cells[0])
        if m:
            rows[m.group(1)] = (int(m.group(2)), [int(c) for c in cells[1:]])
        m = re.match(r"all (\d+) curves$", cells[0])
        if m:
            total = (int(m.group(1)), [int(c) for c in cells[1:]])
    return columns, rows, total


def printed_rows(printed):
    """the per-type rows and the total of a printout's table: {type: [counts]}"""
    rows = {}
    for line in printed.splitlines():
        words = line.split()
        if len(words) == len(COLUMNS) + 1 and all(w.isdigit() for w in words[1:]):
            rows[words[0]] = [int(w) for w in words[1:]]
    return rows


def without_reduction(settings):
    """the same settings with "Remove obsolete nodes" off"""
    words = list(settings)
    if "--tolerance" in words:
        at = words.index("--tolerance")
        del words[at:at + 2]
    words[words.index("--reduce") + 1] = "off"
    return tuple(words)


class SampleAsTheReadmeSays(ToolCase):
    maxDiff = None

    def test_each_row_of_settings_gives_the_readme_counts(self):
        with open(README, encoding="utf-8") as f:
            text = f.read()
        columns, table, total = sample_table(text)
        self.assertEqual(len(columns), 3, "the section's commands")
        self.assertTrue(table and total, "the section's table")
        for _, nodes in list(table.values()) + [total]:
            self.assertEqual(len(nodes), len(columns), "a figure for each row of settings")
        # the row of all curves adds up the rows above it
        self.assertEqual(total, (sum(n for n, _ in table.values()),
                                 [sum(nodes[i] for _, nodes in table.values()) for i in range(len(columns))]))

        source = list(ezdxf.readfile(SAMPLE).modelspace())
        others = {}  # the types the table does not name: left as they are
        for e in source:
            if e.dxftype() not in table:
                others[e.dxftype()] = others.get(e.dxftype(), 0) + 1
        self.assertEqual({t: n for t, (n, _) in table.items()},
                         {t: sum(1 for e in source if e.dxftype() == t) for t in table})

        printed = {}
        for i, settings in enumerate(columns):
            with self.subTest(" ".join(settings)):
                state = self.path(f"state{i}")
                out = self.path(f"sample{i}_expl.dxf")
                proc = run_tool(SAMPLE, "--out", out, "--no-png", *settings, state_dir=state)
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                written = list(ezdxf.readfile(out).modelspace())
                # each path stands in the place of the curve it came from
                self.assertEqual(len(written), len(source))
                nodes = {t: 0 for t in table}
                for old, new in zip(source, written):
                    if old.dxftype() in table:
                        self.assertEqual(new.dxftype(), "LWPOLYLINE", f"{old.dxftype()} #{old.dxf.handle}")
                        self.assertNotEqual(new.dxf.handle, old.dxf.handle)
                        nodes[old.dxftype()] += len(new)
                    else:
                        self.assertEqual((new.dxftype(), new.dxf.handle), (old.dxftype(), old.dxf.handle))
                self.assertEqual(nodes, {t: figures[i] for t, (_, figures) in table.items()},
                                 "the written paths' nodes by type")
                printed[settings] = printed_rows(proc.stdout)

        for i, settings in enumerate(columns):
            if settings not in printed:
                continue  # its run failed, as reported above
            with self.subTest("printout: " + " ".join(settings)):
                rows = printed[settings]
                # the nodes before reduction are those of the same settings without it
                unreduced = columns.index(without_reduction(settings))
                expected = {t: [n, n, 0, 0, figures[unreduced], figures[i]] for t, (n, figures) in table.items()}
                expected.update({t: [n, 0, n, 0, 0, 0] for t, n in others.items()})
                expected["total"] = [len(source), total[0], len(source) - total[0], 0,
                                     total[1][unreduced], total[1][i]]
                self.assertEqual(rows, expected, "the printout's table")

        # the printout docs/main-job.md shows is that of the sample by the
        # default settings: the last row, with reduction
        with open(MAIN_JOB, encoding="utf-8") as f:
            shown = printed_rows("\n".join(section(f.read(), "## The printout")))
        self.assertIn("total", shown)
        reduced = [s for s in columns if s != without_reduction(s)]
        self.assertEqual(len(reduced), 1)
        self.assertEqual(shown, {t: printed[reduced[0]][t] for t in shown}, "the printout docs/main-job.md shows")
