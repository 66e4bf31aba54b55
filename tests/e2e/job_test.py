"""The main job as a user meets it when things go wrong around it: stopped
at any point, several at once, a host that dies or hangs, outputs that
cannot be written, odd paths. Each run is checked by what it leaves: the
stored settings, the output files, the temporary folder, the processes.

Run by tests/e2e/job.sh; the Wine cases need build/win and Wine and share
one Wine prefix of their own, made once.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import ezdxf

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "frontend", "explode_dxf.py")
HAVE_WINE = os.path.exists(os.path.join(ROOT, "build", "win", "qorvex.exe")) and shutil.which("wine")
HOSTS = ("native", "wine") if HAVE_WINE else ("native",)

# settings records as the add-on stores them: count, by length, reduce, length, tolerance
DEFAULT = struct.pack("<iiiff", 10, 1, 1, 0.2, 0.05).hex().upper()
TOLERANCE_01 = struct.pack("<iiiff", 10, 1, 1, 0.2, 0.01).hex().upper()
COUNT_3 = struct.pack("<iiiff", 3, 0, 1, 0.2, 0.05).hex().upper()

_shared = {}


def wine_env(prefix):
    # the job's Wine processes find the prefix's server under /tmp
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", TMPDIR="/tmp")


def shared_prefix() -> str:
    """one Wine prefix for every Wine case of the run (making one takes a while)"""
    if "prefix" not in _shared:
        _shared["dir"] = tempfile.TemporaryDirectory(prefix="job_test.wine.")
        _shared["prefix"] = os.path.join(_shared["dir"].name, "prefix")
    return _shared["prefix"]


def tearDownModule():
    if "dir" in _shared:
        subprocess.run(["wineserver", "-w"], env=wine_env(_shared["prefix"]), timeout=60)
        _shared["dir"].cleanup()


def processes_of(tmpdir: str, prefix: str):
    """the processes a job may have left: those working in its temporary
    folder (the host runs there) and those of its Wine prefix"""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if cwd.startswith(tmpdir) or ("WINEPREFIX=" + prefix).encode() in env:
            found.append(f"{pid} {cmd}")
    return found


def lines(n_lines=1, length=5.0, y=0.0, heavy=0, texts=0):
    """lines of that length, then `heavy` lines of 7494 collinear nodes each
    by length 0.2, which keep the host busy for about half a second each
    with reduction on, then `texts` texts, which the host leaves as they are
    and the picture takes seconds to draw (about 1 s a few hundred)"""
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    for i in range(n_lines):
        msp.add_line((0, y + i), (length, y + i))
    for i in range(heavy):
        msp.add_line((0, -1 - i), (1498.6, -1 - i))
    for i in range(texts):
        msp.add_text(f"T{i}", dxfattribs={"insert": (i % 60 * 5, 200 + i // 60 * 2), "height": 1})
    return doc


class JobCase(unittest.TestCase):
    host = "native"

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="job_test.")
        self.dir = self._tmp.name
        self.state = os.path.join(self.dir, "state")
        self.tmpdir = os.path.join(self.dir, "tmp")  # the jobs' TMPDIR: must be empty after each
        os.makedirs(self.tmpdir)
        self.prefix = shared_prefix() if self.host == "wine" else os.path.join(self.dir, "no-prefix")

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def save(self, doc, name="in.dxf"):
        p = self.path(name)
        doc.saveas(p)
        return p

    def args(self, *args):
        return [sys.executable, TOOL, *args, "--host", self.host, "--state-dir", self.state,
                "--wineprefix", self.prefix]

    def env(self, **more):
        return dict(os.environ, TMPDIR=self.tmpdir, **more)

    def start(self, *args, **env):
        return subprocess.Popen(self.args(*args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=self.env(**env), start_new_session=True)

    def run_job(self, *args, **env):
        return subprocess.run(self.args(*args), capture_output=True, text=True, env=self.env(**env), timeout=600)

    def stored(self):
        """the stored "ExplOpt" value in hex, or None"""
        if self.host == "native":
            try:
                with open(os.path.join(self.state, "ExplOpt.hex")) as f:
                    return f.read().strip()
            except FileNotFoundError:
                return None
        got = subprocess.run(["wine", "reg", "query", r"HKCU\Software\Vorstal\XP\Orvane\Kerfonet (Quimbel)",
                              "/v", "ExplOpt"], capture_output=True, text=True,
                             env=wine_env(self.prefix))
        for line in got.stdout.splitlines():
            if "ExplOpt" in line:
                return line.split()[-1].upper()
        return None

    def set_stored(self, hexed):
        """the stored value before a case, through a job that sets it as a user would"""
        if self.host == "native":
            os.makedirs(self.state, exist_ok=True)
            with open(os.path.join(self.state, "ExplOpt.hex"), "w") as f:
                f.write(hexed + "\n")
            return
        count, by_length, reduce, length, tol = struct.unpack("<iiiff", bytes.fromhex(hexed))
        modes = [["--count", str(count)], ["--length", "%.9g" % length]]
        # the value of the other mode first: each job sets the mode it is given
        for mode in modes if by_length else modes[::-1]:
            done = self.run_job(self.save(lines(), "set.dxf"), "--no-png", *mode,
                                "--reduce", "on" if reduce else "off", "--tolerance", "%.9g" % tol)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.stored(), hexed)

    def assertLeftNothing(self, outputs=()):
        self.assertEqual(os.listdir(self.tmpdir), [], "temporary files left")
        left = [f for f in os.listdir(self.dir) if f.endswith(".tmp") or ".tmp." in f]
        self.assertEqual(left, [], "temporary outputs left beside the outputs")
        for o in outputs:
            self.assertFalse(os.path.exists(o), f"{o} written")
        # Wine's server may take a moment to end once its last program has
        deadline = time.monotonic() + 15
        while processes_of(self.tmpdir, self.prefix) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(processes_of(self.tmpdir, self.prefix), [], "processes left running")


def for_each_host(cls):
    """the case class once per host (the Wine one where Wine and the Windows
    build are there), in place of the class itself"""
    module = sys.modules[cls.__module__]
    for host in HOSTS:
        setattr(module, f"{cls.__name__}_{host}", type(f"{cls.__name__}_{host}", (cls,), {"host": host}))
    return None


@for_each_host

class Interrupts(JobCase):
    """Stopped at every stage, the job leaves the stored settings as they
    were or as asked, never anything else, and leaves nothing behind."""

    def wait_for(self, proc, text, timeout=120):
        """reads the job's progress on stderr until `text` shows"""
        seen = ""
        deadline = time.monotonic() + timeout
        while text not in seen:
            line = proc.stderr.readline()
            if not line or time.monotonic() > deadline:
                self.fail(f"the job never showed {text!r}: {seen}")
            seen += line
        return seen

    def host_process(self, proc):
        for p in processes_of(self.tmpdir, self.prefix):
            pid, cmd = p.split(" ", 1)
            if "qorvex.exe" in cmd or cmd.startswith(os.path.join(ROOT, "build", "native", "host")):
                return int(pid)
        self.fail("no host process found")

    # two drawing files for the host: the first done at once, the second
    # busy for seconds; the job tells its progress after each
    ASKED = ("--tolerance", "0.01")

    def test_stopped_at_each_stage(self):
        # the picture stage lasts seconds, so that the stop sent when it
        # shows lands in it, not after the outputs are written
        src = self.save(lines(150, heavy=12, texts=300))
        with open(src, "rb") as f:
            drawing = f.read()
        out, png = self.path("in_expl.dxf"), self.path("in_expl.png")
        self.set_stored(DEFAULT)
        stages = [("while starting", None), ("while EXPL runs", "%"), ("while the picture is drawn", "picture")]
        for sig in (signal.SIGINT, signal.SIGTERM):
            for stage, shown in stages:
                with self.subTest(signal=sig.name, stage=stage):
                    proc = self.start(src, *self.ASKED)
                    if shown is None:
                        time.sleep(0.3)
                    else:
                        self.wait_for(proc, shown)
                    os.killpg(proc.pid, sig)  # as a terminal's Ctrl-C reaches the job's group
                    _, err = proc.communicate(timeout=120)
                    self.assertEqual(proc.returncode, 128 + sig, err)
                    self.assertIn("interrupted", err)
                    self.assertIn(self.stored(), (DEFAULT, TOLERANCE_01))
                    self.assertLeftNothing([out, png])
                    with open(src, "rb") as f:
                        self.assertEqual(f.read(), drawing, "the input changed")
                    self.set_stored(DEFAULT)

    def test_stopped_while_the_prefix_is_made(self):
        if self.host != "wine":
            self.skipTest("natively there is no prefix")
        self.prefix = self.path("new", "prefix")
        proc = self.start(self.save(lines()), "--no-png")
        time.sleep(3)  # Wine takes far longer than this to make a prefix
        os.killpg(proc.pid, signal.SIGINT)
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual([f for f in os.listdir(self.path("new")) if not f.endswith(".lock")], [],
                         "a prefix made in part")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and any(self.path("new") in p for p in self.wine_processes()):
            time.sleep(0.5)
        self.assertEqual([p for p in self.wine_processes() if self.path("new") in p], [])
        self.assertLeftNothing()

    def wine_processes(self):
        """the processes whose WINEPREFIX lies in this case's folder"""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().decode(errors="replace")
            except OSError:
                continue
            if "WINEPREFIX=" + self.dir in env:
                found.append(f"{pid} WINEPREFIX={env.split('WINEPREFIX=')[1].split(chr(0))[0]}")
        return found

    def test_killed_host(self):
        src = self.save(lines(150, heavy=12))
        self.set_stored(DEFAULT)
        proc = self.start(src, "--no-png", *self.ASKED)
        self.wait_for(proc, "%")
        os.kill(self.host_process(proc), signal.SIGKILL)
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(len(err.strip().splitlines()[-1:]), 1)
        self.assertRegex(err, r"error: .*in\.dxf: the host (run failed|ended without writing its results)")
        self.assertIn(self.stored(), (DEFAULT, TOLERANCE_01))
        self.assertLeftNothing([self.path("in_expl.dxf")])

    def test_hung_host_is_stopped(self):
        # a file of heavy lines keeps the host silent far longer than the limit
        src = self.save(lines(0, heavy=40))
        started = time.monotonic()
        done = self.run_job(src, "--no-png", "--length", "0.2", "--reduce", "on", EXPLODE_HOST_TIMEOUT="6")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("printed nothing for 6 s and was stopped", done.stderr)
        self.assertLess(time.monotonic() - started, 60)
        self.assertLeftNothing([self.path("in_expl.dxf")])



@for_each_host
class SideBySide(JobCase):
    """Four jobs at once on one checkout, two of them on the same drawing:
    each finishes with a complete output, and the stored value is whole."""

    def test_four_jobs_at_once_twice(self):
        drawings = [self.save(lines(30, 20, y=10 * i), f"d{i}.dxf") for i in range(3)]
        jobs = [(drawings[0], ["--count", "4"], 5), (drawings[0], ["--count", "4"], 5),
                (drawings[1], ["--count", "6"], 7), (drawings[2], ["--count", "8"], 9)]
        for round_ in range(2):
            with self.subTest(round=round_):
                procs = []
                for n, (src, settings, _) in enumerate(jobs):
                    out = self.path(f"out{n}.dxf")
                    procs.append((self.start(src, "--out", out, "--png", self.path(f"out{n}.png"),
                                             "--reduce", "off", *settings), out))
                for (proc, out), (_, _, nodes) in zip(procs, jobs):
                    stdout, err = proc.communicate(timeout=600)
                    self.assertEqual(proc.returncode, 0, err)
                    doc = ezdxf.readfile(out)
                    polylines = doc.modelspace().query("LWPOLYLINE")
                    self.assertEqual(len(polylines), 30)
                    self.assertEqual({len(p) for p in polylines}, {nodes})
                    self.assertTrue(os.path.getsize(out[:-4] + ".png") > 1000)
                # the last OK wins, whole
                self.assertIn(self.stored(), [struct.pack("<iiiff", n, 0, 0, 0.2, 0.05).hex().upper()
                                              for n in (4, 6, 8)])
                self.assertLeftNothing()



@for_each_host
class BadInput(JobCase):
    """What a new user gets wrong: one line naming the file, exit 1, the
    input and earlier outputs as they were."""

    def test_outputs_that_cannot_be(self):
        src = self.save(lines())
        with open(src, "rb") as f:
            before = f.read()
        os.makedirs(self.path("adir"))
        earlier = self.path("in_expl.dxf")
        with open(earlier, "w") as f:
            f.write("earlier output\n")
        cases = [
            (["--out", src], "would overwrite the input drawing"),
            (["--png", src], "would overwrite the input drawing"),
            (["--out", self.path("same"), "--png", self.path("same")], "named for both"),
            (["--out", self.path("adir")], "is a directory"),
            # the picture cannot be written: the drawing stays as it was too
            (["--png", self.path("missing", "x.png")], "missing/x.png: cannot be written"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                done = self.run_job(src, *args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(why, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                with open(src, "rb") as f:
                    self.assertEqual(f.read(), before)
                with open(earlier) as f:
                    self.assertEqual(f.read(), "earlier output\n")
                self.assertLeftNothing()

    def test_stored_value_other_than_the_dialog_writes(self):
        # Reduce 5 is on for the add-on; a job that sets nothing keeps it
        odd = struct.pack("<iiiff", 10, 1, 5, 0.2, 0.05).hex().upper()
        if self.host == "native":
            self.set_stored(odd)
        else:
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Vorstal\XP\Orvane\Kerfonet (Quimbel)", "/v",
                            "ExplOpt", "/t", "REG_BINARY", "/d", odd, "/f"], capture_output=True, check=True,
                           env=wine_env(self.prefix))
        src = self.save(lines(1, 5))
        done = self.run_job(src, "--no-png")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("remove obsolete nodes on", done.stdout)
        self.assertEqual([len(p) for p in ezdxf.readfile(self.path("in_expl.dxf")).modelspace()], [2])
        self.assertEqual(self.stored(), odd)
        done = self.run_job(src, "--no-png", "--count", "3")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.stored(), COUNT_3)

    def test_paths_with_blanks_and_other_letters(self):
        # the project, the drawing and TMPDIR all under such names
        odd = self.path("a folder é ü")
        os.makedirs(os.path.join(odd, "tmp"))
        project = os.path.join(odd, "pro ject")
        os.symlink(ROOT, project)
        src = self.save(lines(2, 5), os.path.join("a folder é ü", "plan ü.dxf"))
        cmd = self.args(src, "--count", "4", "--reduce", "off")
        cmd[1] = os.path.join(project, "frontend", "explode_dxf.py")
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=600,
                              env=dict(os.environ, TMPDIR=os.path.join(odd, "tmp")))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([len(p) for p in ezdxf.readfile(src[:-4] + "_expl.dxf").modelspace()], [5, 5])
        self.assertEqual(os.listdir(os.path.join(odd, "tmp")), [])



def mixed(version, n=3):
    """curves of each kind the version holds, n of each"""
    doc = ezdxf.new(version)
    msp = doc.modelspace()
    for i in range(n):
        y = 10.0 * i
        msp.add_line((0, y), (5, y + 1))
        msp.add_circle((10, y), 2)
        msp.add_arc((20, y), 3, 10, 200)
        if version == "R12":
            msp.add_polyline2d([(30, y, 0, 0, 0.5), (34, y, 0, 0, 0), (34, y + 3, 0, 0, 0)], format="xyseb")
        else:
            msp.add_lwpolyline([(30, y, 0, 0, 0.5), (34, y, 0, 0, 0), (34, y + 3)], format="xyseb")
        if version != "R12":
            msp.add_ellipse((40, y), (4, 1), 0.5)
            msp.add_spline([(50, y), (52, y + 3), (55, y - 2), (58, y)])
    msp.add_text("plan", dxfattribs={"insert": (0, -5)})
    return doc


@for_each_host
class Batches(JobCase):
    """A folder of drawings in one command: each drawing exploded by a job
    of its own, side by side; one that fails leaves the others be."""

    VERSIONS = ("R12", "R2000", "R2004", "R2007", "R2010", "R2013", "R2018")

    def folder(self):
        """a dozen drawings: every version, a name in capitals, an earlier
        run's output beside its drawing, one drawing cut short, one file
        that is no DXF at all, and a subfolder"""
        plans = self.path("plans")
        os.makedirs(os.path.join(plans, "sub"))
        good = {}
        for n, version in enumerate(self.VERSIONS + ("R2010", "R2000", "R2018")):
            name = f"v{n:02d}_{version}.dxf" if n != 8 else "PLAN.DXF"
            mixed(version, n=1 + n % 3).saveas(os.path.join(plans, name))
            good[name] = version
        with open(os.path.join(plans, "v03_R2007.dxf"), "rb") as f:
            text = f.read()
        with open(os.path.join(plans, "cut.dxf"), "wb") as f:
            f.write(text[:text.index(b"ENTITIES") + 400])
        with open(os.path.join(plans, "notes.dxf"), "w") as f:
            f.write("the cutter's settings:\nspeed 20\n")
        with open(os.path.join(plans, "v00_R12_expl.dxf"), "w") as f:
            f.write("an earlier run's output")
        mixed("R2010").saveas(os.path.join(plans, "sub", "deeper.dxf"))
        return plans, good

    def test_a_folder_of_drawings(self):
        plans, good = self.folder()
        report_path = self.path("report.json")
        done = self.run_job(plans, "--jobs", "4", "--report", report_path, "--tolerance", "0.01")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        import json
        with open(report_path) as f:
            got = {os.path.basename(d["drawing"]): d for d in json.load(f)["drawings"]}
        self.assertEqual(set(got), set(good) | {"cut.dxf", "notes.dxf"}, "the earlier output and the subfolder "
                         "are not drawings of the batch")
        for name, version in good.items():
            with self.subTest(name):
                rec = got[name]
                self.assertEqual(rec["status"], "ok")
                stem = os.path.join(plans, name[:-4])
                out = ezdxf.readfile(stem + "_expl.dxf")
                self.assertTrue(os.path.getsize(stem + "_expl.png") > 0)
                self.assertEqual(out.acad_release, ezdxf.readfile(os.path.join(plans, name)).acad_release)
                paths = out.modelspace().query("LWPOLYLINE POLYLINE")
                converted = [e for e in rec["entities"] if e["outcome"] == "converted"]
                self.assertEqual(len(paths), len(converted))
                self.assertEqual(rec["totals"]["converted"], len(converted))
                self.assertEqual(sorted(len(p.vertices) if p.dxftype() == "POLYLINE" else len(p)
                                        for p in paths), sorted(e["nodes_after"] for e in converted))
                self.assertEqual(len(out.modelspace().query("LINE CIRCLE ARC ELLIPSE SPLINE")), 0)
                self.assertTrue(all(e["largest_drop"] <= 0.01 + 1e-6 for e in converted))
                self.assertRegex(done.stdout, rf"(?m)^{re.escape(os.path.join(plans, name))} +ok +"
                                 rf"{len(converted)} +1 +0 +{rec['totals']['nodes_after']} ")
        for name, says in (("cut.dxf", "damaged DXF"), ("notes.dxf", "not a DXF file")):
            with self.subTest(name):
                self.assertEqual(got[name]["status"], "failed")
                self.assertIn(says, got[name]["error"])
                self.assertRegex(done.stdout, rf"(?m)^{re.escape(os.path.join(plans, name))} +failed .*{says}")
                self.assertFalse(os.path.exists(os.path.join(plans, name[:-4] + "_expl.dxf")))
        self.assertFalse(os.path.exists(os.path.join(plans, "sub", "deeper_expl.dxf")))
        self.assertFalse(os.path.exists(os.path.join(plans, "v00_R12_expl_expl.dxf")))
        self.assertIn("EXPL on 12 drawings: 10 ok, 2 failed", done.stdout.splitlines()[-1])
        self.assertEqual(self.stored()[-8:], struct.pack("<f", 0.01).hex().upper())
        self.assertLeftNothing()

    def test_stopped_batch(self):
        plans = self.path("plans")
        os.makedirs(plans)
        for i in range(6):
            lines(20, heavy=6).saveas(os.path.join(plans, f"p{i}.dxf"))
        self.set_stored(DEFAULT)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                proc = self.start(plans, "--jobs", "3", "--tolerance", "0.01")
                self.assertIn("EXPL on 6 drawings", proc.stderr.readline())
                time.sleep(1.5)
                os.killpg(proc.pid, sig)  # the batch's group: its jobs hear of it from the batch
                out, err = proc.communicate(timeout=180)
                self.assertEqual(proc.returncode, 128 + sig, err)
                self.assertIn("interrupted: 0 of 6 drawings written", err)
                self.assertIn(self.stored(), (DEFAULT, TOLERANCE_01))
                self.assertLeftNothing([os.path.join(plans, f"p{i}_expl{e}") for i in range(6) for e in (".dxf", ".png")])
                self.assertEqual(sorted(os.listdir(plans)), [f"p{i}.dxf" for i in range(6)])
                self.set_stored(DEFAULT)


class BatchOnly(JobCase):
    def test_what_a_batch_refuses_before_any_work(self):
        a, b = self.save(lines(), "a.dxf"), self.save(lines(), "b.dxf")
        upper = self.save(lines(), "a.DXF")
        earlier = self.path("a_expl.dxf")
        with open(earlier, "w") as f:
            f.write("earlier")
        os.makedirs(self.path("empty"))
        cases = [
            ((a, b, "--out", self.path("x.dxf")), f"--out {self.path('x.dxf')}: not a folder (with several drawings it names one)"),
            ((a, b, "--png", a), f"--png {a}: not a folder (with several drawings it names one)"),
            ((a, upper), f"{upper}: its output {earlier} is also that of {a}"),
            ((a, earlier), f"{a}: its output {earlier} is the drawing {earlier} of this batch"),
            ((self.path("empty"),), f"{self.path('empty')}: a folder without a DXF drawing"),
        ]
        for args, says in cases:
            with self.subTest(args=args):
                done = self.run_job(*args)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr.strip().splitlines(), [f"explode_dxf: error: {says}"])
        with open(earlier) as f:
            self.assertEqual(f.read(), "earlier")
        self.assertFalse(os.path.exists(self.path("b_expl.dxf")))

    def test_into_folders_and_quiet(self):
        a, b = self.save(lines(), "a.dxf"), self.save(lines(3), "b.dxf")
        os.makedirs(self.path("dxf"))
        os.makedirs(self.path("pictures"))
        done = self.run_job(a, b, "--out", self.path("dxf"), "--png", self.path("pictures"), "--quiet")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)
        self.assertIn("EXPL on 2 drawings: 2 ok; 8 nodes written", done.stdout)
        self.assertEqual(sorted(os.listdir(self.path("dxf"))), ["a_expl.dxf", "b_expl.dxf"])
        self.assertEqual(sorted(os.listdir(self.path("pictures"))), ["a_expl.png", "b_expl.png"])
        self.assertEqual(len(ezdxf.readfile(self.path("dxf", "b_expl.dxf")).modelspace().query("LWPOLYLINE")), 3)
        self.assertLeftNothing()
        # the main job's script: no build output and no session either
        done = subprocess.run([os.path.join(ROOT, "tools", "main.sh"), "--quiet", *self.args(a, b)[2:]],
                              capture_output=True, text=True, env=self.env(), timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual((len(done.stdout.splitlines()), done.stderr), (1, ""), done.stdout)
        self.assertIn("EXPL on 2 drawings: 2 ok", done.stdout)
        self.assertLeftNothing()


class NativeOnly(JobCase):
    def test_damaged_settings_file(self):
        os.makedirs(self.state)
        for content in (b"not hex at all\n", b"\xff\xfe" * 30, b""):
            with self.subTest(content=content):
                with open(os.path.join(self.state, "ExplOpt.hex"), "wb") as f:
                    f.write(content)
                done = self.run_job(self.save(lines()), "--no-png")
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("ExplOpt.hex: the stored settings are damaged", done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1)
                self.assertLeftNothing([self.path("in_expl.dxf")])

    def test_packages_that_cannot_be_imported(self):
        # without the site packages, neither matplotlib nor ezdxf is there
        done = subprocess.run([sys.executable, "-S", TOOL, self.save(lines())], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^explode_dxf: error: cannot import (matplotlib|ezdxf) .*setup\.sh")
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)

    def test_host_given_a_directory(self):
        host = os.path.join(ROOT, "build", "native", "host")
        done = subprocess.run([host, self.dir], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("is a directory", done.stderr)
        done = subprocess.run([host, "-"], input=f"load\ndrawing {self.dir}\n", capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("is a directory", done.stdout)


if __name__ == "__main__":
    unittest.main()
