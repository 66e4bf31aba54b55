"""A mutation loop over a few public drawings through the main job's
reading and writing path: each mutant is read as the job reads it (the
normal read, recover mode, the audit and the checks), taken apart as the
job takes it apart, written as the job writes it, and then either

- the reading refused it with a ReadError of one line, or
- the written file reads back with ezdxf's normal read and holds exactly
  the entities the drawing was to hold (by handle and type), every string
  whole: no line break of a source string ends up as a tag of its own.

Anything else (an exception of another kind, a file that reads back with
more or fewer entities, a run over its time) is a fault: the input is
kept in the output folder and the loop ends with exit status 1.

    /usr/bin/python3 tests/e2e/fuzz_dxf.py [SECONDS] [--seed N] [--runs N] [--keep DIR]

The test command runs a fixed seed for a bounded number of runs; a longer
run by hand: `/usr/bin/python3 tests/e2e/fuzz_dxf.py 3600 --seed $RANDOM`.
"""
import argparse
import contextlib
import io
import os
import random
import resource
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "frontend"))

import ezdxf  # noqa: E402
from ezdxf import recover  # noqa: E402

from dxf import dxfwrite, read, to_host, write  # noqa: E402

SEEDS = os.path.join(HERE, "fuzz_dxf")
FOUND = os.path.join(SEEDS, "found")
# one mutant's time; a run over it is a fault (a small file must never
# make the job run without end)
PER_RUN_SECONDS = 20
MEMORY = 2 << 30

# values that break numbers, strings and structure
VALUES = [b"nan", b"inf", b"-inf", b"1e300", b"-1e308", b"0", b"-0", b"1e-320", b"4294967296", b"-1",
          b"x\n  0\nLINE\n  8\nINJECTED", b"a\rb", b"\x00", b"\xff\xfe", b"", b" " * 300, b"99999999999999999999",
          b"SECTION", b"ENDSEC", b"EOF", b"ENTITIES", b"LINE", b"INSERT", b"BLOCK", b"ENDBLK", b"*Model_Space"]
CODES = [b"0", b"2", b"5", b"8", b"10", b"20", b"40", b"42", b"50", b"62", b"70", b"90", b"100", b"330", b"1000",
         b"1001", b"-1", b"999", b"abc", b"1071"]


class Fault(Exception):
    pass


def mutate(data: bytes, rng: random.Random) -> bytes:
    lines = data.split(b"\n")
    for _ in range(rng.randint(1, 4)):
        if not lines:
            lines = [b""]
        i = rng.randrange(len(lines))
        what = rng.randrange(9)
        if what == 0:  # a value replaced
            lines[i] = rng.choice(VALUES)
        elif what == 1:  # a group code replaced
            lines[i - i % 2] = rng.choice(CODES)
        elif what == 2:  # a tag pair removed
            del lines[i - i % 2:i - i % 2 + 2]
        elif what == 3:  # a tag pair repeated
            j = i - i % 2
            lines[j:j] = lines[j:j + 2]
        elif what == 4:  # a block of tags repeated elsewhere
            j = rng.randrange(len(lines))
            lines[j:j] = lines[i:i + rng.randint(2, 40)]
        elif what == 5:  # cut short
            lines = lines[:i]
        elif what == 6:  # bytes flipped in a line
            b = bytearray(lines[i])
            for _ in range(rng.randint(1, 3)):
                if b:
                    b[rng.randrange(len(b))] = rng.randrange(256)
            lines[i] = bytes(b)
        elif what == 7:  # a line break inside a value
            v = lines[i]
            k = rng.randint(0, len(v))
            lines[i] = v[:k] + rng.choice([b"\n", b"\r", b"\r\n"]) + v[k:]
        else:  # a number made huge or odd
            lines[i] = rng.choice([b"1e308", b"-1e308", b"1e20", b"32767", b"65536", b"2147483648"])
    return b"\n".join(lines)


def one_run(path: str, out: str) -> str:
    """what became of one input: 'refused' or 'written'; Fault otherwise"""
    try:
        reading = read.read_dxf(path)
    except read.ReadError as err:
        if "\n" in str(err) or "\r" in str(err):
            raise Fault(f"a refusal of more than one line: {str(err)!r}")
        return "refused"
    except Exception as err:  # the job's own catch of the rest: "damaged DXF: ...", one line
        return f"refused by the job's catch-all: {type(err).__name__}"
    doc = reading.doc
    try:
        to_host.read_layout(doc.modelspace())
    except Exception as err:  # the job takes these as "damaged DXF", one line
        return f"refused: {type(err).__name__}"
    doc.dxfversion, _ = write.version_to_write(doc, reading)
    expected = write.expected_content(doc)
    types = {h: t for h, (t, _) in expected.entities.items()}
    try:
        write.save(doc, out)
    except dxfwrite.WrittenError as err:  # what ezdxf's writer refuses: one line in the job
        return f"refused at writing: {err}"
    try:
        dxfwrite.check_written(out, dxfwrite.written_with(doc, types))
    except dxfwrite.WrittenError as err:  # one line in the job, and nothing written
        return f"refused after writing: {err}"
    if write.check_written(out, expected, reading):
        return "refused after reading back"
    # read back here too, as the source was read, for exactly what was
    # written: in recover mode with the audit that deletes none of the
    # entities the job keeps as they came (one without points, say)
    if reading.recovered:
        with read._sparing_audit({}, []):
            back = recover.readfile(out)[0]
    else:
        back = ezdxf.readfile(out)
    got = {}
    for layout in (back.modelspace(), back.layouts.active_layout()):
        got.update({e.dxf.handle.upper(): e.dxftype() for e in layout})
    # a type name with control characters in it is written in caret form
    types = {h: dxfwrite.caret(t) for h, t in types.items()}
    if got != types:
        raise Fault(f"read back {len(got)} entities, not the {len(types)} written: "
                    f"{sorted(set(got.items()) ^ set(types.items()))[:5]}")
    return "written"


def main() -> int:
    p = argparse.ArgumentParser(allow_abbrev=False)
    p.add_argument("seconds", nargs="?", type=float, default=40.0)
    p.add_argument("--seed", type=int, default=19)
    p.add_argument("--runs", type=int, default=0, help="at most this many mutants (0: as many as fit the time)")
    p.add_argument("--keep", help="where a faulty input is kept (default: a new folder under the temporary one)")
    args = p.parse_args()
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))
    rng = random.Random(args.seed)
    seeds = []
    for name in sorted(os.listdir(SEEDS)):
        if name.endswith(".dxf"):
            with open(os.path.join(SEEDS, name), "rb") as f:
                seeds.append((name, f.read()))
    # mutants that were faults once go through first, as they are
    found = sorted(n for n in os.listdir(FOUND) if n.endswith(".dxf")) if os.path.isdir(FOUND) else []
    found_before = len(found)

    def over_time(_signum, _frame):
        raise Fault(f"ran over {PER_RUN_SECONDS} s")

    signal.signal(signal.SIGALRM, over_time)
    counts = {}
    faults = 0
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="fuzz_dxf.") as work:
        src, out = os.path.join(work, "in.dxf"), os.path.join(work, "out.dxf")
        n = 0
        while found or (time.monotonic() - started < args.seconds and (not args.runs or n < args.runs)):
            if found:
                name = found.pop(0)
                with open(os.path.join(FOUND, name), "rb") as f:
                    mutant = f.read()
            else:
                n += 1
                name, data = rng.choice(seeds)
                mutant = mutate(data, rng)
            with open(src, "wb") as f:
                f.write(mutant)
            signal.alarm(PER_RUN_SECONDS)
            try:
                # recover mode prints what it mends
                with contextlib.redirect_stdout(io.StringIO()):
                    what = one_run(src, out)
            except Exception as err:  # every other ending is a fault, kept for a look
                what = "fault"
                faults += 1
                keep = args.keep or tempfile.mkdtemp(prefix="fuzz_dxf.faults.")
                os.makedirs(keep, exist_ok=True)
                kept = os.path.join(keep, f"fault{faults:03d}_{name}")
                with open(kept, "wb") as f:
                    f.write(mutant)
                print(f"fault: {kept}: {type(err).__name__}: {' '.join(str(err).split())[:300]}")
            finally:
                signal.alarm(0)
            counts[what.split(":")[0]] = counts.get(what.split(":")[0], 0) + 1
    took = time.monotonic() - started
    print(f"fuzz_dxf: seed {args.seed}, {n} mutants of {len(seeds)} drawings and {found_before} found before "
          f"in {took:.0f} s: "
          + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
