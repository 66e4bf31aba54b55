#!/usr/bin/python3
"""Checks two things of explode.dll that only its bytes show.

- The selection request (49, 3, 0, 2, a zero byte, the cell, 6, the
  callback, 20 zeros) is there exactly once; its cell lies in a writable
  section and points at 8 zero bytes of a writable section: the host may
  store into both.
- Every control of the dialog templates IDD_DLGEXPL and IDD_DLGSABOUT
  carries its window class as a predefined ordinal (0x0080 to 0x0085).

Usage: check_dll.py explode.dll. Prints what it found; on a fault prints
the faults on one line and exits 1.
"""
import struct, sys

data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections_n = struct.unpack_from("<H", data, pe + 6)[0]
opt_size = struct.unpack_from("<H", data, pe + 20)[0]
opt = pe + 24
base = struct.unpack_from("<I", data, opt + 28)[0]
sections = []
for k in range(sections_n):
    at = opt + opt_size + 40 * k
    name = data[at:at + 8].rstrip(b"\0").decode()
    vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, at + 8)
    flags = struct.unpack_from("<I", data, at + 36)[0]
    sections.append((name, va, max(vsize, rawsize), raw, rawsize, flags))

def section_of(rva):
    for s in sections:
        if s[1] <= rva < s[1] + s[2]:
            return s
    return None

def read(rva, n):
    s = section_of(rva)
    if s is None or rva - s[1] + n > s[4]:
        return bytes(n)  # uninitialised data reads as zero
    return data[s[3] + rva - s[1]:s[3] + rva - s[1] + n]

WRITE = 0x80000000
faults = []
# the request: 49, 3, 0, 2, a zero byte, the cell, 6, the callback, 20 zeros
head = struct.pack("<IIIIB", 49, 3, 0, 2, 0)
found = []
for s in sections:
    blob = data[s[3]:s[3] + s[4]]
    at = blob.find(head)
    while at >= 0:
        rec = blob[at:at + 49]
        if len(rec) == 49 and struct.unpack_from("<I", rec, 21)[0] == 6 and rec[29:] == bytes(20):
            found.append((s, rec))
        at = blob.find(head, at + 1)
if len(found) != 1:
    faults.append("%d selection requests found, not 1" % len(found))
else:
    s, rec = found[0]
    cell = struct.unpack_from("<I", rec, 17)[0] - base
    cs = section_of(cell)
    area = struct.unpack_from("<I", read(cell, 4), 0)[0] - base
    zs = section_of(area)
    if cs is None or not cs[5] & WRITE:
        faults.append("the request's cell is in %s, not writable" % (cs[0] if cs else "no section"))
    elif zs is None or not zs[5] & WRITE or read(area, 8) != bytes(8):
        faults.append("the cell does not point at 8 writable zero bytes")
    else:
        print("request in %s, its cell in %s and its area in %s, both writable" % (s[0], cs[0], zs[0]))

# the resource directory: type 5 (dialogs), each name's first language
rsrc_rva = struct.unpack_from("<I", data, opt + 96 + 8 * 2)[0]
def entries(dir_rva):
    named, ids = struct.unpack_from("<HH", read(dir_rva, 16), 12)
    for k in range(named + ids):
        name, off = struct.unpack_from("<II", read(dir_rva + 16 + 8 * k, 8))
        yield name, off
def leaf(off):
    while off & 0x80000000:
        off = next(entries(rsrc_rva + (off & 0x7FFFFFFF)))[1]
    rva, size = struct.unpack_from("<II", read(rsrc_rva + off, 8))
    return read(rva, size)
def name_of(name):
    if not name & 0x80000000:
        return str(name)
    at = rsrc_rva + (name & 0x7FFFFFFF)
    n = struct.unpack_from("<H", read(at, 2))[0]
    return read(at + 2, 2 * n).decode("utf-16-le")
def skip_sz_or_ord(t, at):
    if struct.unpack_from("<H", t, at)[0] == 0xFFFF:
        return at + 4, struct.unpack_from("<H", t, at + 2)[0]
    end = at
    while struct.unpack_from("<H", t, end)[0] != 0:
        end += 2
    return end + 2, t[at:end].decode("utf-16-le")

dialogs = {}
for tname, toff in entries(rsrc_rva):
    if tname == 5:
        for nname, noff in entries(rsrc_rva + (toff & 0x7FFFFFFF)):
            dialogs[name_of(nname)] = leaf(noff)
for want in ("IDD_DLGEXPL", "IDD_DLGSABOUT"):
    t = dialogs.get(want)
    if t is None:
        faults.append("no dialog template %s" % want)
        continue
    items = struct.unpack_from("<H", t, 16)[0]
    at = 26
    at, _ = skip_sz_or_ord(t, at)  # menu
    at, _ = skip_sz_or_ord(t, at)  # class
    at, _ = skip_sz_or_ord(t, at)  # title
    if struct.unpack_from("<I", t, 12)[0] & 0x40:
        at, _ = skip_sz_or_ord(t, at + 6)  # font
    classes = []
    for k in range(items):
        at = (at + 3) & ~3
        at, cls = skip_sz_or_ord(t, at + 24)
        at, _ = skip_sz_or_ord(t, at)
        at += 2 + struct.unpack_from("<H", t, at)[0]
        classes.append(cls)
    names = [c for c in classes if not isinstance(c, int) or not 0x80 <= c <= 0x85]
    if names:
        faults.append("%s: controls whose class is no predefined ordinal: %s" % (want, names))
    else:
        print("%s: %d controls, classes %s" % (want, items, " ".join("0x%04X" % c for c in sorted(set(classes)))))
if faults:
    print("; ".join(faults))
    sys.exit(1)
