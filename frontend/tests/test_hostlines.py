"""The lines of the stand-in host that the front end reads
(docs/host-lines.md): each kind's form read into its record, a line that
starts as a kind but lacks its form refused, the native host's real
printout of every kind read as what happened, and a host run whose
printout holds a damaged line refused as a whole rather than misread.
"""
import os
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

from test_dxf import HOST, PYTHON, ROOT

sys.path.insert(0, os.path.join(ROOT, "frontend"))
from dxf import host, hostlines  # noqa: E402
from dxf.hostlines import (Control, Dialog, Finished, ListBox, Outcome, OutcomeLine, Problem,  # noqa: E402
                           Registry, Row, Saved, WarningBox)

KEY = r"Software\Vorstal\XP\Orvane\Kerfonet (Quimbel)" + "\\"
DEFAULT_HEX = "0A0000000100000001000000CDCC4C3ECDCC4C3D"


class Forms(unittest.TestCase):
    def test_each_kind_read_into_its_record(self):
        cases = [
            (f"registry HKCU\\{KEY} ExplOpt: none", Registry(KEY, None, None)),
            (f"registry HKCU\\{KEY} ExplOpt: type 3 20 bytes {DEFAULT_HEX}",
             Registry(KEY, 3, bytes.fromhex(DEFAULT_HEX))),
            ("registry HKCU\\K\\ ExplOpt: type 4 0 bytes ", Registry("K\\", 4, b"")),
            # the key ends at the last " ExplOpt: ", whatever host text 3053 holds
            ("registry HKCU\\a ExplOpt: none\\ ExplOpt: type 1 1 bytes 0F", Registry("a ExplOpt: none\\", 1, b"\x0f")),
            ('dialog IDD_DLGEXPL "Explode options" closed with 1', Dialog("IDD_DLGEXPL", "Explode options", 1)),
            ('dialog IDD_DLGSABOUT "a " closed with 2" closed with -1', Dialog("IDD_DLGSABOUT", 'a " closed with 2', -1)),
            ("  radio 1031 on", Control("radio", 1031, "on")),
            ("  check 1034 off", Control("check", 1034, "off")),
            ('  edit 1032 "0.2"', Control("edit", 1032, "0.2")),
            ('  edit 1033 ""', Control("edit", 1033, "")),
            # between the first and the last quote: blanks and quotes are the text's
            ('  edit 1033 ""5" "', Control("edit", 1033, '"5" ')),
            ("  list 2004: 8 rows", ListBox(2004, 8)),
            ('    3 " "', Row(3, " ")),
            ("outcome 36 converted 38 14 0.0326213017", OutcomeLine(36, Outcome("converted", 38, 14, 0.0326213017))),
            ("outcome 7 converted 5 5 0", OutcomeLine(7, Outcome("converted", 5, 5, 0.0))),
            ("outcome 7 converted 5 2 1e-05", OutcomeLine(7, Outcome("converted", 5, 2, 1e-05))),
            ("outcome 7 converted 9 3 -1", OutcomeLine(7, Outcome("converted", 9, 3, None))),
            ("outcome 4294967295 unchanged", OutcomeLine(4294967295, Outcome("unchanged"))),
            ("outcome 2 refused", OutcomeLine(2, Outcome("refused"))),
            ("outcome 2 restored 3", OutcomeLine(2, Outcome("restored", 3))),
            ("saved c0.out.txt: 14 entities", Saved("c0.out.txt", 14)),
            ("warning: Too many nodes!", WarningBox(hostlines.TOO_MANY_NODES)),
            ("fault: IDD_DLGEXPL: the script clicks 1033, which is no radio button or check box",
             Problem("fault", "IDD_DLGEXPL: the script clicks 1033, which is no radio button or check box")),
            ("error: stdin:4: save: wrong number of arguments", Problem("error", "stdin:4: save: wrong number of arguments")),
            ("script stdin: ok", Finished("stdin")),
            ("script ../../data/a: b.txt: ok", Finished("../../data/a: b.txt")),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(hostlines.parse(line), want)

    def test_a_nan_drop_is_a_number(self):
        got = hostlines.parse("outcome 1 converted 3 3 nan")
        self.assertNotEqual(got.outcome.dropped, got.outcome.dropped)

    def test_lines_for_people_are_none(self):
        for line in ("> registry", "> outcome 1 unchanged", "drawing c0.txt: 14 entities", "command EXPL: _CmdEnd 1x",
                     "loaded; module 0x10000000", "  call log off; since the drawing was loaded: _ECalPt2 0",
                     "ok: registry none", "#1 id 5 layer 0 line live size 40", "", "registered"):
            with self.subTest(line=line):
                self.assertIsNone(hostlines.parse(line))

    def test_a_line_that_starts_as_a_kind_but_lacks_its_form_is_refused(self):
        cases = [
            ("registry", f"registry HKCU\\{KEY} ExplOpt: type 3 20 bytes {DEFAULT_HEX[:-2]}"),  # cut short
            ("registry", f"registry HKCU\\{KEY} ExplOpt: type 3 20 bytes {DEFAULT_HEX.lower()}"),
            ("registry", f"registry HKCU\\{KEY} ExplOpt: type 3 20 bytes {DEFAULT_HEX} "),
            ("registry", "registry HKCU\\Software\\Vorstal"),
            ("registry", f"registry HKLM\\{KEY} ExplOpt: none"),
            ("dialog", 'dialog IDD_DLGEXPL "Explode options" closed with OK'),
            ("dialog", "dialog IDD_DLGEXPL Explode options closed with 1"),
            ("radio", "  radio 1031 yes"),
            ("check", "  check x on"),
            ("edit", "  edit 1032 0.2"),
            ("edit", '  edit 1032 "0.2'),
            ("list", "  list 2004: eight rows"),
            ("row", "    Explode commands"),
            ("outcome", "outcome x unchanged"),
            ("outcome", "outcome \u0663 unchanged"),  # a digit of another script
            ("outcome", "outcome -1 unchanged"),
            ("outcome", "outcome 5 converted 3 2"),
            ("outcome", "outcome 5 converted +3 2 0"),
            ("outcome", "outcome 5 converted 3 2 0 9"),
            ("outcome", "outcome 5 converted 3 2 1_0"),
            ("outcome", "outcome 5 restored"),
            ("outcome", "outcome 5 unchanged 3"),
            ("outcome", "outcome 5 exploded"),
            ("outcome", "outcome 5 conv"),  # a host stopped in the middle of the line
            ("saved", "saved c0.out.txt: many entities"),
            ("saved", "saved c0.out.txt"),
            ("warning", "warning:Too many nodes!"),
            ("fault", "fault:"),
            ("fault", "fault: two\nlines"),  # one line at a time, never two read as one
            ("error", "error:"),
            ("script", "script stdin: failed"),
        ]
        for kind, line in cases:
            with self.subTest(line=line):
                with self.assertRaises(hostlines.LineError) as caught:
                    hostlines.parse(line)
                self.assertEqual(str(caught.exception), f"the host's {kind} line cannot be read: {line}")
                self.assertEqual(hostlines.kind_of(line), kind)

    def test_the_public_readers_refuse_what_they_cannot_read(self):
        with self.assertRaisesRegex(host.HostError, "the host's outcome line cannot be read: outcome x unchanged"):
            host.parse_outcome("outcome x unchanged")
        # a digit of another script is no id
        with self.assertRaises(host.HostError):
            host.parse_outcome("outcome \u0663 unchanged")
        # a stored value cut short is no stored value, and not the defaults either
        with self.assertRaisesRegex(host.HostError, "registry line cannot be read"):
            host.stored_settings(f"registry HKCU\\{KEY} ExplOpt: type 3 20 bytes {DEFAULT_HEX[:30]}")
        self.assertEqual(host.parse_outcome("outcome 3 refused"), (3, Outcome("refused")))
        self.assertIsNone(host.parse_outcome("> outcome 3 refused"))
        four = "040000000000000000000000CDCC4C3ECDCC4C3D"
        self.assertEqual(host.stored_settings(f"registry HKCU\\{KEY} ExplOpt: none\n"
                                              f"registry HKCU\\{KEY} ExplOpt: type 3 20 bytes {four}\n").count, "4")
        # only a 20-byte REG_BINARY value is taken; another stands for the defaults
        self.assertEqual(host.stored_settings(f"registry HKCU\\{KEY} ExplOpt: type 4 20 bytes {four}"), host.DEFAULTS)


class RealPrintout(unittest.TestCase):
    """The native host's printout of every kind: each line of a kind has
    its form, and its records say what the script did."""

    def setUp(self):
        if not os.path.exists(HOST):
            self.fail(f"{HOST} is missing: build first (./tools/build.sh)")
        self._tmp = tempfile.TemporaryDirectory(prefix="test_hostlines.")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def run_host(self, script):
        done = subprocess.run([HOST, "-"], input=textwrap.dedent(script), capture_output=True, text=True,
                              cwd=self.dir)
        return done.returncode, done.stdout.splitlines()

    def test_every_kind_as_the_host_prints_it(self):
        with open(os.path.join(self.dir, "d.txt"), "w") as f:
            f.write("line 1 0 0 0 1600 0\npoint 2 0 1 1\ncircle 3 0 5 5 1.5\n")
        four = "040000000000000000000000CDCC4C3ECDCC4C3D"
        rc, lines = self.run_host(f"""\
            registry
            registry {four}
            load
            notify 12
            answer type 1033 6
            answer click 1031
            answer press 1
            command EXPLOPT
            registry
            answer press 1
            about
            drawing d.txt
            select all
            command EXPL
            save d.out.txt
            """)
        self.assertEqual(rc, 0, "\n".join(lines))
        records = hostlines.records(lines)
        six = bytes.fromhex("060000000100000000000000CDCC4C3ECDCC4C3D")
        self.assertEqual([r.data for r in records if isinstance(r, Registry)], [None, bytes.fromhex(four), six])
        self.assertEqual({r.key for r in records if isinstance(r, Registry)}, {KEY})
        dialogs = [r for r in records if isinstance(r, Dialog)]
        self.assertEqual(dialogs, [Dialog("IDD_DLGEXPL", "Explode options", 1), Dialog("IDD_DLGSABOUT", "About Explode", 1)])
        # the options dialog as it opened, from the stored value
        shown = {(c.kind, c.id): c.shown for c in records[records.index(dialogs[0]):records.index(dialogs[1])]
                 if isinstance(c, Control)}
        self.assertEqual(shown, {("radio", 1030): "on", ("radio", 1031): "off", ("edit", 1032): "0.2",
                                 ("edit", 1033): "4", ("check", 1034): "off", ("edit", 1035): "0.05"})
        self.assertEqual([r for r in records if isinstance(r, ListBox)], [ListBox(2004, 8)])
        rows = [r for r in records if isinstance(r, Row)]
        self.assertEqual([r.number for r in rows], list(range(1, 9)))
        self.assertEqual((rows[2].text, rows[3].text), (" ", "Explode commands version 2.10:"))
        outcomes = {r.id: r.outcome for r in records if isinstance(r, OutcomeLine)}
        self.assertEqual(sorted(outcomes), [1, 2, 3])
        self.assertEqual((outcomes[1].kind, outcomes[2].kind, outcomes[3].kind), ("refused", "unchanged", "converted"))
        self.assertGreater(outcomes[3].sampled, 2)
        self.assertEqual([r for r in records if isinstance(r, WarningBox)], [WarningBox(hostlines.TOO_MANY_NODES)])
        self.assertEqual([r for r in records if isinstance(r, Saved)], [Saved("d.out.txt", 3)])
        self.assertEqual(records[-1], Finished("stdin"))
        self.assertFalse([r for r in records if isinstance(r, Problem)])

        # a run that fails: faults of the add-on, then the error that ends it
        rc, failed = self.run_host("""\
            load
            answer type 1031 5
            answer click 1033
            answer press 2
            command EXPLOPT
            """)
        self.assertEqual(rc, 1, "\n".join(failed))
        problems = [r for r in hostlines.records(failed) if isinstance(r, Problem)]
        self.assertEqual(problems, [
            Problem("fault", "IDD_DLGEXPL: the script types into 1031, which is no edit box"),
            Problem("fault", "IDD_DLGEXPL: the script clicks 1033, which is no radio button or check box"),
            Problem("error", "stdin: 2 faults")])
        seen = {hostlines.kind_of(line) for line in lines + failed} - {None}
        self.assertEqual(seen, {k.name for k in hostlines.KINDS})

    def test_the_checker_names_each_line_that_lacks_its_form(self):
        good = os.path.join(self.dir, "good.out")
        bad = os.path.join(self.dir, "bad.out")
        with open(good, "w") as f:
            f.write("> load\noutcome 1 unchanged\nscript stdin: ok\n")
        with open(bad, "w") as f:
            f.write("> load\noutcome 1 unchanged\nsaved x\nscript stdin: ok\n")
        tool = os.path.join(ROOT, "frontend", "dxf", "hostlines.py")
        done = subprocess.run([PYTHON, tool, good], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
        done = subprocess.run([PYTHON, tool, good, bad], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, f"{bad}:3: the host's saved line cannot be read: saved x\n")
        done = subprocess.run([PYTHON, tool, "--every-kind", good], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no line of kind registry", done.stdout)


# A host that prints what a test gives it: the lines before "--" at once,
# the rest once its script has ended, creating each file the script saves;
# a printout that ends without a line end ends it with exit status 1, as a
# host stopped in the middle of a line.
FAKE = """\
import sys
head, _, tail = open(sys.argv[1]).read().partition("--\\n")
sys.stdout.write(head)
sys.stdout.flush()
for line in sys.stdin:
    if line.startswith("save "):
        open(line.split()[1], "w").close()
sys.stdout.write(tail)
sys.exit(0 if tail.endswith("\\n") else 1)
"""


class _Printing(host.Host):
    kind = "native"

    def __init__(self, root, program, printout):
        super().__init__(root, program)
        self.printout = printout

    def command(self):
        return [PYTHON, self.program, self.printout]


class DamagedPrintout(unittest.TestCase):
    """A host run whose printout holds a line of a kind without its form
    is refused with that line, not read as another value."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="test_hostlines.")
        self.dir = self._tmp.name
        self.fake = os.path.join(self.dir, "fake.py")
        with open(self.fake, "w") as f:
            f.write(FAKE)
        os.chmod(self.fake, stat.S_IRWXU)

    def tearDown(self):
        self._tmp.cleanup()

    def explode(self, printout, want=lambda stored: stored):
        path = os.path.join(self.dir, "printout.txt")
        with open(path, "w") as f:
            f.write(textwrap.dedent(printout))
        work = os.path.join(self.dir, "work")
        os.makedirs(work, exist_ok=True)
        chunk = os.path.join(work, "c0.txt")
        open(chunk, "w").close()
        return host.explode(_Printing(ROOT, self.fake, path), [chunk], want, work, 30)

    REGISTRY = f"registry HKCU\\{KEY} ExplOpt: type 3 20 bytes {DEFAULT_HEX}\n"
    BY_FOUR = host.Settings(False, "4", "0.2", True, "0.05")
    SHOWN_FOUR = textwrap.dedent("""\
        dialog IDD_DLGEXPL "Explode options" closed with 2
          radio 1030 on
          radio 1031 off
          edit 1032 "0.2"
          edit 1033 {count}
          check 1034 on
          edit 1035 "0.05"
        """)

    def test_a_whole_printout_is_read(self):
        run = self.explode(self.REGISTRY + "--\n" + self.SHOWN_FOUR.format(count='"4"') + textwrap.dedent("""\
            outcome 1 converted 5 2 0
            outcome 2 unchanged
            warning: Too many nodes!
            outcome 3 refused
            saved c0.out.txt: 3 entities
            script stdin: ok
            """), want=lambda stored: self.BY_FOUR)
        self.assertEqual((run.stored, run.settings, run.warnings), (host.DEFAULTS, self.BY_FOUR, 1))
        self.assertEqual(run.outcomes, {1: Outcome("converted", 5, 2, 0.0), 2: Outcome("unchanged"),
                                        3: Outcome("refused")})

    def test_a_damaged_line_is_refused(self):
        ok = "saved c0.out.txt: 3 entities\nscript stdin: ok\n"
        cases = [
            # cut short, the stored value was taken for the defaults
            ("registry", self.REGISTRY.replace("CDCC4C3D\n", "CD\n") + "--\n" + ok),
            # an id that is no number ended the job with a ValueError
            ("outcome", self.REGISTRY + "--\noutcome x unchanged\n" + ok),
            # a file saved without its count was counted
            ("saved", self.REGISTRY + "--\nsaved c0.out.txt\n" + ok),
        ]
        for kind, printout in cases:
            with self.subTest(kind=kind):
                with self.assertRaisesRegex(host.HostError, f"^the host's {kind} line cannot be read: "):
                    self.explode(printout)

    def test_a_host_that_failed_in_the_middle_of_a_line_is_told_as_failed(self):
        with self.assertRaisesRegex(host.HostError, r"^the host run failed \(.*\): exit status 1$"):
            self.explode(self.REGISTRY + "--\noutcome 1 converted 5 2 0\noutcome 2 conv")

    def test_an_edit_text_is_read_whole(self):
        # the text between the first and the last quote: `"4""` shows 4",
        # which is not the 4 typed
        printout = self.REGISTRY + "--\n" + self.SHOWN_FOUR.format(count='"4""') + "saved c0.out.txt: 0 entities\n" \
            "script stdin: ok\n"
        with self.assertRaisesRegex(host.HostError, 'the add-on holds by number of segments 4"; .*, not by number '
                                                    'of segments 4; .* as typed'):
            self.explode(printout, want=lambda stored: self.BY_FOUR)



# a host that fails its first starts with an error line and no output (or,
# with "printed", after its first line), then runs as FAKE does
STARTING = """\
import runpy, sys
starts, failures, error, printed, fake = sys.argv[1:6]
with open(starts, "a") as f:
    f.write("x")
if len(open(starts).read()) <= int(failures):
    if printed == "1":
        print(open(sys.argv[6]).readline(), end="")
    sys.stderr.write(error + "\\n")
    sys.exit(1)
sys.argv = [fake] + sys.argv[6:]
runpy.run_path(fake, run_name="__main__")
"""


class _Starting(_Printing):
    def __init__(self, root, program, printout, args, kind):
        super().__init__(root, program, printout)
        self.args = args
        self.rule = host.WineHost if kind == "wine" else host.NativeHost

    def unreached(self, stderr_tail):
        return self.rule.unreached(self, stderr_tail)

    def command(self):
        return [PYTHON, self.program, *self.args, self.printout]


class HostThatCannotStart(unittest.TestCase):
    """Wine's server ends a few seconds after its last program; a host
    started in that moment fails before it runs anything, and is started
    again. A host that failed otherwise, or after it printed, is not."""

    WINE = "wine client error:0: recvmsg: Connection reset by peer"

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="test_hostlines.")
        self.dir = self._tmp.name
        for name, text in (("fake.py", FAKE), ("starting.py", STARTING),
                           ("printout.txt", DamagedPrintout.REGISTRY + "--\nsaved c0.out.txt: 0 entities\n"
                                                                       "script stdin: ok\n")):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)

    def tearDown(self):
        self._tmp.cleanup()

    def test_a_host_that_could_not_start_is_started_again(self):
        cases = [
            # host, failures, error, printed first; starts, the error told or None
            ("wine", 1, self.WINE, False, 2, None),
            ("wine", 2, self.WINE, False, 3, None),
            ("wine", 5, self.WINE, False, host.HOST_STARTS, self.WINE),
            ("wine", 1, "err:module:import_dll Library explode.dll not found", False, 1, "explode.dll not found"),
            ("wine", 1, self.WINE, True, 1, self.WINE),
            ("native", 1, self.WINE, False, 1, self.WINE),
        ]
        for n, (kind, failures, error, printed, starts, told) in enumerate(cases):
            with self.subTest(kind=kind, failures=failures, error=error, printed=printed):
                count = os.path.join(self.dir, f"starts{n}")
                work = os.path.join(self.dir, f"work{n}")
                os.makedirs(work)
                chunk = os.path.join(work, "c0.txt")
                open(chunk, "w").close()
                args = [count, str(failures), error, "1" if printed else "0", os.path.join(self.dir, "fake.py")]
                starting = _Starting(ROOT, os.path.join(self.dir, "starting.py"),
                                     os.path.join(self.dir, "printout.txt"), args, kind)
                run = why = None
                try:
                    run = host.explode(starting, [chunk], lambda stored: stored, work, 30)
                except host.HostError as err:
                    why = str(err)
                with open(count) as f:
                    self.assertEqual(len(f.read()), starts)
                if told is None:
                    self.assertIsNone(why)
                    self.assertEqual(run.stored, host.DEFAULTS)
                else:
                    self.assertRegex(why, r"^the host run failed \(.*\): .*" + told)

if __name__ == "__main__":
    unittest.main()
