"""The bounds the job keeps to whatever a drawing holds: a small file
can stand for an endless amount of work (a block reference of 10 000 by
10 000 copies, blocks nested ten deep, a text of a million characters),
so what the job expands and draws is counted and stops at these limits,
and the printout says where it did.
"""
import os
import re
import stat
import sys

from . import output

# the entities that block references stand for that one half of the
# picture draws (about 5 to 10 s of drawing), and that --blocks puts in
# the drawing's place
MAX_VIRTUAL = 25_000
MAX_EXPANDED = 200_000
# the entities of model space each half of the picture draws at most: of
# a larger drawing it draws an evenly spread share, 1 in k in drawing
# order, and says so (ezdxf's drawing add-on takes about a millisecond an
# entity of the half before EXPL). EXPLODE_PICTURE_MAX_ENTITIES sets
# another bound.
def _picture_bound(default: int) -> int:
    given = os.environ.get("EXPLODE_PICTURE_MAX_ENTITIES")
    if not given:
        return default
    if not given.isascii() or not given.isdigit() or int(given) < 1:
        # one line and exit status 2, as for any other bad setting, not a
        # traceback
        print(f"explode_dxf: error: EXPLODE_PICTURE_MAX_ENTITIES={given[:40]!r} "
              "is not a whole number of entities above 0", file=sys.stderr)
        raise SystemExit(2)
    return int(given)


MAX_PICTURE = _picture_bound(100_000)
# the characters of one text the picture draws, and of all texts of one
# half of it
MAX_TEXT = 1_000
MAX_TEXT_TOTAL = 200_000
# the points of one host entity: the host's drawing file counts them in
# 16 bits
MAX_HOST_POINTS = 65_535
# how many leading tags must be those of a DXF file before it is read
SNIFF_TAGS = 8
SNIFF_BYTES = 1 << 16


class Budget:
    """a count that runs down; every few thousand steps a stop point, so
    that a stop stays prompt in a long expansion"""

    def __init__(self, limit: int):
        self.limit = limit
        self.left = limit
        self.reached = False

    def take(self, n: int = 1) -> bool:
        """whether n more fit; once one does not, none does"""
        if self.reached or n > self.left:
            self.reached = True
            return False
        before = self.left
        self.left -= n
        if before // 4096 != self.left // 4096:
            output.stop_point()
        return True


def not_a_drawing(path: str) -> str:
    """why the file cannot be a DXF drawing, from what it is and its first
    tags, or '': a device, a FIFO or a socket is never read (it may never
    end), nor a file whose first lines are not group codes and values"""
    st = os.stat(path)
    if not stat.S_ISREG(st.st_mode):
        kind = ("a FIFO" if stat.S_ISFIFO(st.st_mode) else "a device" if stat.S_ISCHR(st.st_mode) or
                stat.S_ISBLK(st.st_mode) else "a socket" if stat.S_ISSOCK(st.st_mode) else "not a regular file")
        return f"is {kind}, not a DXF file"
    with open(path, "rb") as f:
        head = f.read(SNIFF_BYTES)
    if head.startswith(b"AutoCAD Binary DXF"):
        return ""
    # lines may end in LF, CR LF or a lone CR
    lines = re.split(rb"\r\n|\r|\n", head.removeprefix(b"\xef\xbb\xbf"))
    # the last line of a longer file may be cut, that of a whole one empty
    lines = lines[:-1] if len(head) == SNIFF_BYTES or not lines[-1].strip() else lines
    if len(head) == SNIFF_BYTES and len(lines) < 2 * SNIFF_TAGS:
        return "not a DXF file"  # lines far longer than any DXF tag's
    codes = lines[0:2 * SNIFF_TAGS:2]
    if not codes or not all(c.strip().lstrip(b"-").isdigit() for c in codes):
        return "not a DXF file"
    return ""
