#!/usr/bin/python3
"""ezdxf's own floor under any explode of a drawing: its import, the read
of the input and the save of the finished output, nothing between.

    floor_io.py IN.dxf FINISHED.dxf SCRATCH.dxf

Reads FINISHED.dxf (an explode's output, not timed) and saves it again
to SCRATCH.dxf, timed. Prints one line of JSON: the seconds of the import,
the read and the save, and their sum.
"""
import time

_started = time.monotonic()

import json  # noqa: E402
import sys  # noqa: E402

import ezdxf  # noqa: E402

_imported = time.monotonic()


def main():
    src, finished, scratch = sys.argv[1:4]
    t0 = time.monotonic()
    doc = ezdxf.readfile(src)
    read = time.monotonic() - t0
    del doc
    done = ezdxf.readfile(finished)
    t1 = time.monotonic()
    done.saveas(scratch)
    save = time.monotonic() - t1
    imported = _imported - _started
    print(json.dumps({"import": imported, "read": read, "save": save, "floor": imported + read + save}))


if __name__ == "__main__":
    main()
