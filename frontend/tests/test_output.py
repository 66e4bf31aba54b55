"""Stops and the outputs: a stop signal whose exception Python drops (it
came while a finaliser or a callback of the import machinery ran) still
ends the job at its next stop point, and no output takes its place after
a stop, however it was lost; a work folder made just before a stop does
not stay behind.

Each case runs in a child interpreter of its own, as the signal handlers
are the process's.
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PRELUDE = textwrap.dedent("""\
    import os, signal, sys
    sys.path.insert(0, os.path.join(%r, "frontend"))
    from dxf import output
    output.catch_interrupts()

    class Finalised:
        def __del__(self):
            # the signal lands while the finaliser runs: its exception is
            # dropped ("Exception ignored in ...")
            os.kill(os.getpid(), signal.SIGTERM)
            for _ in range(1000):
                pass

    def swallow():
        Finalised()

    def caught(step):
        try:
            step()
        except output.Interrupted as stop:
            return stop.signum
        return 0
    """) % ROOT


def run_child(body: str, cwd: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], cwd=cwd,
                          capture_output=True, text=True, timeout=60)


class LostStops(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="test_output.")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def test_a_dropped_stop_is_raised_at_the_next_stop_point(self):
        done = run_child("""\
            got = caught(swallow)
            print("during", got)
            print("stop point", caught(output.stop_point))
            """, self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        # the exception was dropped where the signal came, as in the job's
        # imports, yet the stop point raises it
        self.assertIn("during 0", done.stdout)
        self.assertIn("Exception ignored", done.stderr)
        self.assertIn("stop point 15", done.stdout)

    def test_no_output_takes_its_place_after_a_dropped_stop(self):
        done = run_child("""\
            caught(swallow)
            def write(tmp):
                with open(tmp, "w") as f:
                    f.write("new")
            print("write", caught(lambda: output.write_together([("out.dxf", write), ("out.png", write)])))
            print("placed", output.placed)
            """, self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("write 15", done.stdout)
        self.assertIn("placed []", done.stdout)
        self.assertEqual(os.listdir(self.dir), [], "an output or a temporary file was left")

    def test_without_a_stop_the_outputs_are_placed(self):
        done = run_child("""\
            def write(tmp):
                with open(tmp, "w") as f:
                    f.write("new")
            print("write", caught(lambda: output.write_together([("out.dxf", write)])))
            print("placed", output.placed)
            """, self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("write 0", done.stdout)
        self.assertIn("placed ['out.dxf']", done.stdout)
        self.assertEqual(os.listdir(self.dir), ["out.dxf"])


    def test_a_stop_before_the_folder_is_entered_leaves_none(self):
        # the stop lands between the making of the work folder and the
        # `with` that would remove it, as it did under load; the job's end
        # removes it; one used whole is removed once
        done = run_child("""\
            def make():
                made = output.WorkDir(%r)
                os.kill(os.getpid(), signal.SIGTERM)
                with made:
                    pass
            print("stop", caught(make))
            print("left", len(os.listdir(%r)))
            with output.WorkDir(%r):
                pass
            output.remove_work_dirs()
            print("after", len(os.listdir(%r)))
            """ % ((self.dir,) * 4), self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("stop 15", done.stdout)
        self.assertIn("left 1", done.stdout)
        self.assertIn("after 0", done.stdout)
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
