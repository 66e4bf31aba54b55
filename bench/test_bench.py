"""The main-job benchmark (bench/mainjob.py) at a tiny size: it runs
every job it compares, checks that the main job and the plain ezdxf
script wrote the same nodes, and reports every figure. Its times are not
judged here.

Run from the repository root after the build:
    /usr/bin/python3 -m unittest discover -s bench
"""
import os
import re
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_bench(script, *args, env=None):
    """the benchmark script run on a folder of its own: its run, and what it
    left in the folder"""
    with tempfile.TemporaryDirectory(prefix="test_bench.") as folder:
        proc = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "bench", script), *args, "--folder", folder],
                              capture_output=True, text=True, env=env)
        return proc, os.listdir(folder)


class MainJobBenchmark(unittest.TestCase):
    def test_a_tiny_run_compares_like_with_like_and_reports_every_figure(self):
        # a picture bound below the drawing's 60 entities: the job draws a
        # share of them, and the benchmark says so with its figures
        proc, _ = run_bench("mainjob.py", "--sizes", "60", "--runs", "1", "--hosts", "native",
                            env=dict(os.environ, EXPLODE_PICTURE_MAX_ENTITIES="25"))
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        out = proc.stdout
        nodes = {name: int(n) for name, n in re.findall(r"^  (main png|main|plain both|plain png|plain) +[\d.]+ s"
                                                          r" +peak +[1-9]\d* MiB .* +nodes (\d+)$", out, re.M)}
        self.assertEqual(set(nodes), {"main", "main png", "plain", "plain png", "plain both"}, out)
        self.assertGreater(min(nodes.values()), 60 * 10)
        for label in ("memory: main job / plain script, no picture", "time: main job / floor, no picture",
                      "time: main job / plain script, no picture", "memory: main job with picture / plain + ezdxf render",
                      "time: picture's cost in the job / ezdxf render of input"):
            self.assertRegex(out, re.escape(label) + r" +-?\d+\.\d\d +target <= ")
        self.assertRegex(out, r"floor +import \d+\.\d\d \+ read \d+\.\d\d \+ save of the finished output \d+\.\d\d = "
                              r"[1-9]?\d\.\d\d s")
        self.assertRegex(out, r"fixed cost of a run, native host .*\n  main job \d+\.\d\d s, peak [1-9]\d* MiB")
        for phase in ("start", "read", "host run", "hand-over", "write", "picture", "end"):
            self.assertRegex(out, rf"phases of main png .* {phase} \d+\.\d\d")
        self.assertRegex(out, r"host peak RSS [1-9]\d* MiB")
        self.assertRegex(out, r"phases of main png .*\n.*\n  per entity: .*\n  the job's printout: picture: a drawing "
                              r"of 60 entities, more than the 25 it draws: each half shows 1 in 3 of them")


class BatchBenchmark(unittest.TestCase):
    def test_a_tiny_batch_against_the_same_drawings_one_by_one(self):
        proc, left = run_bench("batch.py", "--drawings", "3", "--entities", "30", "--picture", "off")
        self.assertEqual(left, ["state"], "the drawings and outputs are gone")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, r"nodes written: [1-9]\d* \(the same in both\)")
        self.assertRegex(proc.stdout, r"batch \(3 jobs side by side\) +\d+\.\d\d s")
        self.assertRegex(proc.stdout, r"batch / one after another +\d+\.\d\d +target <= 0\.50")


if __name__ == "__main__":
    unittest.main()
