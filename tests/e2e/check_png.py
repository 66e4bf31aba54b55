"""Checks that the PNG file given is whole (every chunk's CRC, the image
data the size its header gives) and a picture of a dialog: at least
200 x 150 pixels in at least eight colours."""
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, idat, size = 8, b"", None
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + n]
    if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0]:
        sys.exit("bad CRC in " + kind.decode())
    if kind == b"IHDR":
        size = struct.unpack(">II", body[:8])
    elif kind == b"IDAT":
        idat += body
    at += 12 + n
w, h = size
raw = zlib.decompress(idat)
assert len(raw) == h * (3 * w + 1), "rows do not fit the size"
colours = {raw[r * (3 * w + 1) + 1 + 3 * x:r * (3 * w + 1) + 4 + 3 * x] for r in range(h) for x in range(w)}
assert w >= 200 and h >= 150 and len(colours) >= 8, f"{w} x {h}, {len(colours)} colours"
