#!/usr/bin/python3
"""ezdxf's own floor under any explode of a drawing: its import, the read
of the input and the save of the finished output, nothing between.

    floor_io.py IN.dxf FINISHED.dxf SCRATCH.dxf

Reads FINISHED.dxf (an explode's output, not timed) and saves it again
to SCRATCH.dxf, timed. Prints one line of JSON: the seconds of the import,
the read and the save, and their sum; and the processor seconds of the
three (user and system, the interpreter's start with the import).
"""
import time

_started = time.monotonic()
_cpu_started = time.process_time()  # the interpreter's own start is before this

import gc  # noqa: E402
import json  # noqa: E402
import sys  # noqa: E402

import ezdxf  # noqa: E402

_imported = time.monotonic()
_cpu_imported = time.process_time()


def main():
    src, finished, scratch = sys.argv[1:4]
    t0, c0 = time.monotonic(), time.process_time()
    doc = ezdxf.readfile(src)
    read, cpu_read = time.monotonic() - t0, time.process_time() - c0
    # the drawing's entities refer to it and it to them: only the cycle
    # collector frees it, before the finished output is read beside it
    del doc
    gc.collect()
    done = ezdxf.readfile(finished)
    t1, c1 = time.monotonic(), time.process_time()
    done.saveas(scratch)
    save, cpu_save = time.monotonic() - t1, time.process_time() - c1
    imported = _imported - _started
    print(json.dumps({"import": imported, "read": read, "save": save, "floor": imported + read + save,
                      "cpu": _cpu_imported + cpu_read + cpu_save}))


if __name__ == "__main__":
    main()
