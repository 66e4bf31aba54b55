"""The main job as a user meets it when things go wrong around it: stopped
at any point, several at once, a host that dies or hangs, outputs that
cannot be written, odd paths. Each run is checked by what it leaves: the
stored settings, the output files, the temporary folder, the processes.

Run by tests/e2e/job.sh; the Wine cases need build/win and Wine and share
one Wine prefix of their own, made once.
"""
import fcntl
import math
import os
import re
import resource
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
sys.path.insert(0, os.path.join(ROOT, "frontend"))
from dxf import hostlines  # noqa: E402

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

    def test_stopped_as_wine_starts_its_server(self):
        # a stop within a moment of the host's start, while a fresh Wine
        # server starts its services: they end with the job, not minutes later
        if self.host != "wine":
            self.skipTest("natively there is no Wine server")
        src = self.save(lines())
        for delay in (0.0, 0.02, 0.05, 0.1, 0.0, 0.03):
            with self.subTest(delay=delay):
                subprocess.run(["wineserver", "-w"], env=wine_env(self.prefix), timeout=60)
                proc = self.start(src, "--no-png")
                # a machine busy with other work may take long to start a
                # fresh server: the wait is for the host, not a time limit
                deadline = time.monotonic() + 240
                while (not any("qorvex.exe" in p for p in processes_of(self.tmpdir, self.prefix))
                       and proc.poll() is None):
                    self.assertLess(time.monotonic(), deadline, "the host never started")
                    time.sleep(0.005)
                time.sleep(delay)
                if proc.poll() is None:  # else it was done before its host was seen
                    os.killpg(proc.pid, signal.SIGINT)
                _, err = proc.communicate(timeout=120)
                # a host quicker than the stop has done the job
                self.assertIn(proc.returncode, (0, 130), err)
                if proc.returncode == 0:
                    os.remove(self.path("in_expl.dxf"))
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
def limited(gib=4):
    """a preexec_fn: the job's address space within gib GiB, so that a
    fault here cannot take the machine down"""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (gib << 30, gib << 30))
    return limit


def binary_with(doc, path, swaps):
    """the drawing saved as binary DXF, each placeholder replaced by its
    bytes (strings there end with a NUL, so any length fits): a binary
    drawing holds any byte in a string, line breaks too"""
    doc.saveas(path, fmt="bin")
    with open(path, "rb") as f:
        data = f.read()
    for mark, value in swaps.items():
        assert mark.encode() in data, mark
        data = data.replace(mark.encode(), value)
    with open(path, "wb") as f:
        f.write(data)
    return path


INJECTION = b"x\n  0\nLINE\n  8\nINJECTED\n 10\n0\n 20\n0\n 11\n5\n 21\n5"


@for_each_host
class HostileDrawings(JobCase):
    """Drawings from anywhere: what is written holds exactly what the
    source held and what EXPL made, and every failure is one line."""

    def run_limited(self, *args, **env):
        return subprocess.run(self.args(*args), capture_output=True, text=True, env=self.env(**env), timeout=300,
                              preexec_fn=limited())

    def test_strings_that_would_end_their_tag(self):
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        doc.appids.new("APP")
        doc.layers.add("LAYERMARK")
        doc.blocks.new("BLOCKMARK").add_line((0, 0), (1, 1))
        line = msp.add_line((0, 0), (1, 0))
        line.set_xdata("APP", [(1000, "XDATAMARK")])
        msp.add_text("TEXTMARK", dxfattribs={"insert": (2, 2)})
        msp.add_line((0, 1), (1, 1), dxfattribs={"layer": "LAYERMARK"})
        msp.add_blockref("BLOCKMARK", (3, 3))
        binary = binary_with(doc, self.path("bin.dxf"), {"XDATAMARK": INJECTION, "TEXTMARK": b"a\nb",
                                                         "LAYERMARK": b"L\r\nX", "BLOCKMARK": b"B\nK"})
        ascii_doc = ezdxf.new("R2010")
        ascii_doc.modelspace().add_text("TEXTMARK", dxfattribs={"insert": (2, 2)})
        ascii_doc.modelspace().add_line((0, 0), (1, 0))
        ascii_doc.saveas(self.path("cr.dxf"))
        with open(self.path("cr.dxf"), "rb") as f:
            data = f.read().replace(b"TEXTMARK", b"ab\rcd")
        with open(self.path("cr.dxf"), "wb") as f:
            f.write(data)
        # a lone CR in an ASCII drawing ends its line, as in files of old
        # systems: the text's rest is no group code
        done = self.run_job(self.path("cr.dxf"), "--no-png")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertIn("cr.dxf: damaged DXF: ", done.stderr)
        cases = [
            (binary, ["LWPOLYLINE", "TEXT", "LWPOLYLINE", "INSERT"],
             {"xdata": INJECTION.decode().replace("\n", "^J"), "text": "a^Jb", "layer": "L^M^JX", "block": "B^JK"}),
        ]
        for src, types, strings in cases:
            with self.subTest(src=os.path.basename(src)):
                done = self.run_job(src, "--no-png")
                self.assertEqual(done.returncode, 0, done.stderr)
                out = ezdxf.readfile(src[:-4] + "_expl.dxf")  # the normal read, not recover mode
                self.assertEqual([e.dxftype() for e in out.modelspace()], types)
                self.assertNotIn("INJECTED", out.layers)
                by_type = {e.dxftype(): e for e in out.modelspace()}
                if "xdata" in strings:
                    self.assertEqual(out.modelspace()[0].get_xdata("APP"), [(1000, strings["xdata"])])
                    self.assertEqual(out.modelspace()[2].dxf.layer, strings["layer"])
                    self.assertEqual(by_type["INSERT"].dxf.name, strings["block"])
                    self.assertEqual([e.dxftype() for e in out.blocks.get(strings["block"])], ["LINE"])
                self.assertEqual(by_type["TEXT"].dxf.text, strings["text"])
                self.assertLeftNothing()

    def test_one_entity_the_host_cannot_take(self):
        # 21 848 control points make a host entity of 65 536 points, one
        # more than its file's count holds: the others are still exploded
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        spline = msp.add_open_spline([(i, i % 7) for i in range(21848)])
        msp.add_line((0, 0), (1, 0))
        done = self.run_limited(self.save(doc), "--no-png", "--count", "2", "--reduce", "off")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"kept as it came: SPLINE #{spline.dxf.handle} (it would be a host entity of 65536 points, "
                      "more than the 65535 one holds)", done.stdout)
        out = list(ezdxf.readfile(self.path("in_expl.dxf")).modelspace())
        self.assertEqual([e.dxftype() for e in out], ["SPLINE", "LWPOLYLINE"])
        self.assertEqual((out[0].dxf.handle, len(out[0].control_points)), (spline.dxf.handle, 21848))
        self.assertEqual(len(out[1]), 3)

    def test_settings_and_numbers(self):
        # a stored length of NaN stays as it is when only the count is set
        nan_length = struct.pack("<iiiff", 10, 1, 1, math.nan, 0.05)
        if self.host == "native":
            self.set_stored(nan_length.hex().upper())
        else:
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Vorstal\XP\Orvane\Kerfonet (Quimbel)", "/v",
                            "ExplOpt", "/t", "REG_BINARY", "/d", nan_length.hex().upper(), "/f"],
                           capture_output=True, check=True, env=wine_env(self.prefix))
        src = self.save(lines())
        done = self.run_job(src, "--no-png", "--count", "5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.stored(), struct.pack("<iiiff", 5, 0, 1, math.nan, 0.05).hex().upper())
        self.assertEqual([len(p) for p in ezdxf.readfile(self.path("in_expl.dxf")).modelspace()], [2])
        before = self.stored()
        for args in (["--length", "5_0"], ["--count", "1_0"], ["--length", "\u0661\u0662"], ["--count", " 7"],
                     ["--tolerance", "0x10"], ["--coun", "5"]):
            with self.subTest(args=args):
                done = self.run_job(src, "--no-png", *args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr.strip().splitlines()[-1], r"^main.sh: error: ")
                self.assertEqual(self.stored(), before)

    def test_temporary_folder_and_wine_architecture_of_other_programs(self):
        odd = self.path('tmp "quoted" back\\slash')
        os.makedirs(odd)
        src = self.save(lines(2))
        done = subprocess.run(self.args(src, "--no-png", "--count", "4", "--reduce", "off"), capture_output=True,
                              text=True, timeout=600, env=dict(os.environ, TMPDIR=odd, WINEARCH="win64"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([len(p) for p in ezdxf.readfile(self.path("in_expl.dxf")).modelspace()], [5, 5])
        self.assertEqual(os.listdir(odd), [])


class HostileNative(JobCase):
    """What the host is never reached for: files that are no drawing, work
    bounded, the streams and the environment around the job."""

    def run_limited(self, *args, **kw):
        return subprocess.run(self.args(*args), capture_output=True, text=True, env=self.env(), timeout=300,
                              preexec_fn=limited(), **kw)

    def test_files_that_are_no_drawing(self):
        fifo = self.path("fifo.dxf")
        os.mkfifo(fifo)
        files = {"zeros.dxf": bytes(1 << 20), "random.dxf": os.urandom(1 << 16),
                 "one line.dxf": b"  0" + b" " * (1 << 17) + b"\nSECTION\n", "empty.dxf": b""}
        for name, data in files.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        cases = [("/dev/zero", "is a device, not a DXF file"), ("/dev/urandom", "is a device, not a DXF file"),
                 (fifo, "is a FIFO, not a DXF file")] + [(self.path(n), "not a DXF file") for n in files]
        for src, why in cases:
            with self.subTest(src=src):
                done = self.run_limited(src, "--out", self.path("out.dxf"), "--png", self.path("out.png"))
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr.strip().splitlines(), [f"explode_dxf: error: {src}: {why}"])
                self.assertLeftNothing([self.path("out.dxf"), self.path("out.png")])

    def test_small_drawing_of_endless_work(self):
        # 10 000 x 10 000 copies of a block, ten levels of ten nested
        # references, a text of 300 000 characters: the picture and --blocks
        # stop at their limits and say so, and what is written holds it all
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        doc.blocks.new("ONE").add_line((0, 0), (1, 1))
        minsert = msp.add_blockref("ONE", (0, 0), dxfattribs={"column_count": 10000, "row_count": 10000,
                                                               "column_spacing": 2, "row_spacing": 2})
        doc.blocks.new("L0").add_line((0, 0), (1, 0))
        for i in range(1, 10):
            block = doc.blocks.new(f"L{i}")
            for j in range(10):
                block.add_blockref(f"L{i - 1}", (j * 2, 0))
        nested = msp.add_blockref("L9", (0, -10))
        text = msp.add_text("W" * 300000, dxfattribs={"insert": (0, -20)})
        msp.add_line((0, -30), (1, -30))
        done = self.run_limited(self.save(doc), "--blocks", "--count", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        for said in (f"kept as it came: INSERT #{minsert.dxf.handle} (--blocks: its content cannot be placed: it stands for 100000000 entities, "
                     "more than the 200000 that --blocks puts in a drawing's place)",
                     f"kept as it came: INSERT #{nested.dxf.handle} (--blocks: its content cannot be placed: it stands for 1000000000 entities",
                     "picture: the content of block references beyond 25000 entities not drawn",
                     "picture: texts over 1000 characters, or beyond 200000 in all, drawn cut short"):
            self.assertIn(said, done.stdout)
        out = list(ezdxf.readfile(self.path("in_expl.dxf")).modelspace())
        self.assertEqual([(e.dxftype(), e.dxf.handle) for e in out[:3]],
                         [("INSERT", minsert.dxf.handle), ("INSERT", nested.dxf.handle), ("TEXT", text.dxf.handle)])
        self.assertEqual((out[0].dxf.column_count, out[0].dxf.row_count, len(out[2].dxf.text)), (10000, 10000, 300000))
        self.assertEqual([e.dxftype() for e in out[3:]], ["LWPOLYLINE"])
        self.assertTrue(os.path.getsize(self.path("in_expl.png")) > 0)

    def test_values_the_picture_cannot_draw(self):
        doc = ezdxf.new("R2010")
        msp = doc.modelspace()
        ellipse = msp.add_ellipse((0, 0), (1e300, 0), 0.5)
        bulged = msp.add_lwpolyline([(0, 0, 0, 0, 1e12), (1, 0, 0, 0, 0), (2, 1, 0, 0, 0)])
        msp.add_line((0, 0), (2, 0))
        done = self.run_limited(self.save(doc), "--count", "2", "--title", "T" * 100000)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"kept as it came: ELLIPSE #{ellipse.dxf.handle} (its values do not fit", done.stdout)
        self.assertIn(f"not in the picture: LWPOLYLINE #{bulged.dxf.handle} (", done.stdout)
        out = list(ezdxf.readfile(self.path("in_expl.dxf")).modelspace())
        self.assertEqual([e.dxftype() for e in out], ["ELLIPSE", "LWPOLYLINE", "LWPOLYLINE"])
        self.assertEqual(out[0].dxf.major_axis, (1e300, 0, 0))
        self.assertTrue(os.path.getsize(self.path("in_expl.png")) > 0)

    def test_streams_and_environment(self):
        src = self.save(lines())
        out = self.path("in_expl.dxf")
        cases = [
            ({"EXPLODE_HOST_TIMEOUT": "inf"}, {}, 2, "EXPLODE_HOST_TIMEOUT='inf' is not a number of seconds above 0"),
            ({"EXPLODE_HOST_TIMEOUT": "abc"}, {}, 2, "EXPLODE_HOST_TIMEOUT='abc' is not a number of seconds above 0"),
            ({"EXPLODE_HOST_TIMEOUT": "1e9"}, {}, 0, None),
            ({"EXPLODE_PICTURE_MAX_ENTITIES": "0"}, {}, 2,
             "EXPLODE_PICTURE_MAX_ENTITIES='0' is not a whole number of entities above 0"),
            ({"EXPLODE_PICTURE_MAX_ENTITIES": "1e5"}, {}, 2,
             "EXPLODE_PICTURE_MAX_ENTITIES='1e5' is not a whole number of entities above 0"),
            ({}, {"stdout": "/dev/full"}, 1, "the printout cannot be written (No space left on device); the outputs "
                                             "are written"),
            ({}, {"stdout": None}, 1, "the printout cannot be written (standard output is closed); the outputs are "
                                      "written"),
            ({}, {"stderr": None}, 0, None),
        ]
        for env, streams, status, line in cases:
            with self.subTest(env=env, streams=streams):
                remove = [s for s, v in streams.items() if v is None]
                shell = " ".join(["exec", '"$@"'] + [f"{1 if s == 'stdout' else 2}>&-" for s in remove] +
                                 [f"{1 if s == 'stdout' else 2}>{v}" for s, v in streams.items() if v])
                with tempfile.TemporaryFile(mode="w+") as err:
                    done = subprocess.run(["sh", "-c", shell, "sh", *self.args(src, "--no-png")], text=True,
                                          stdout=subprocess.PIPE if "stdout" not in streams else None,
                                          stderr=err if "stderr" not in streams else subprocess.DEVNULL,
                                          env=self.env(**env), timeout=300)
                    err.seek(0)
                    said = err.read().strip().splitlines()
                self.assertEqual(done.returncode, status, said)
                if line:
                    self.assertEqual(said, [f"explode_dxf: error: {line}"])
                self.assertEqual(os.path.exists(out), status != 2)
                if os.path.exists(out):
                    self.assertEqual([len(p) for p in ezdxf.readfile(out).modelspace()], [2])
                    os.remove(out)
                self.assertLeftNothing()

    def test_version_beyond_those_known(self):
        doc = ezdxf.new("R2018")
        doc.modelspace().add_line((0, 0), (1, 0))
        src = self.save(doc)
        with open(src, "rb") as f:
            data = f.read().replace(b"AC1032", b"AC1099", 1)
        with open(src, "wb") as f:
            f.write(data)
        done = self.run_job(src, "--no-png", "--count", "2", "--reduce", "off")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("written as DXF R2018 (AC1032)", done.stdout)
        out = ezdxf.readfile(self.path("in_expl.dxf"))
        self.assertEqual((out.dxfversion, [len(e) for e in out.modelspace()]), ("AC1032", [3]))

    def test_settings_file_that_is_a_fifo(self):
        os.makedirs(self.state)
        os.mkfifo(os.path.join(self.state, "ExplOpt.hex"))
        done = self.run_limited(self.save(lines()), "--no-png")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertIn("ExplOpt.hex: the stored settings are not a file", done.stderr)

    def test_leftovers_of_killed_jobs_are_removed_and_only_those(self):
        src = self.save(lines())
        old = time.time() - 3600

        def leftover(path, locked=False, folder=False):
            if folder:
                os.makedirs(path)
                lock = os.path.join(path, "job.lock")
            else:
                lock = path
            fd = os.open(lock, os.O_RDWR | os.O_CREAT)
            if locked:
                fcntl.flock(fd, fcntl.LOCK_EX)
                self.addCleanup(os.close, fd)
            else:
                os.close(fd)
            os.utime(lock, (old, old))
            return path

        killed = [leftover(self.path(".in_expl.dxf.k1ll3d.tmp")), leftover(self.path(".in_expl.png.k1ll3d.tmp")),
                  leftover(os.path.join(self.tmpdir, "explode_dxf.k1ll3d"), folder=True)]
        alive = [leftover(self.path(".in_expl.dxf.al1ve.tmp"), locked=True),
                 leftover(os.path.join(self.tmpdir, "explode_dxf.al1ve"), locked=True, folder=True)]
        others = [leftover(self.path(".other_expl.dxf.k1ll3d.tmp")), leftover(self.path("in_expl.dxf.tmp")),
                  leftover(os.path.join(self.tmpdir, "explode_dxf-not-ours"), folder=True)]
        done = self.run_job(src)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([p for p in killed if os.path.exists(p)], [])
        self.assertEqual([p for p in alive + others if not os.path.exists(p)], [])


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

    def test_project_path_the_build_cannot_take(self):
        for name in ('a#b', 'a"b'):
            with self.subTest(name=name):
                tools = self.path(name, "tools")
                shutil.copytree(os.path.join(ROOT, "tools"), tools)
                done = subprocess.run(["sh", os.path.join(tools, "build.sh")], capture_output=True, text=True,
                                      timeout=60)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr.strip().splitlines(),
                                 [f"build.sh: error: the project's path {self.path(name)} holds \" or #, which the "
                                  "build cannot take: clone it to a path without them"])
                self.assertEqual(os.listdir(self.path(name)), ["tools"])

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
        self.assertEqual(hostlines.records(done.stdout.splitlines())[-1],
                         hostlines.Problem("error", f"stdin:2: drawing: {self.dir} is a directory"))


if __name__ == "__main__":
    unittest.main()
