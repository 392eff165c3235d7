#!/usr/bin/python3
"""Writes the bomb corpus: small files claiming big images, in every format
and layout the readers take, for the memory tests (tests/bombs) and the
memory benchmark (bench/bombs.sh).

    make_bombs.py OUTDIR [SIDE]

SIDE (default 50000) is the side of the square images whose data are all
there (blank: white everywhere); the claims whose data end at once claim
larger sizes still.  Only the standard library and Pillow (for one small
progressive JPEG, whose size is then patched) are used."""
import io
import os
import random
import struct
import sys
import zlib

from PIL import Image


def write(outdir, name, data):
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(data)


# ---- PNG ----------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(w, h, channels, interlaced, rows=None):
    """A PNG of 8-bit samples, white; rows: how many rows of data (all)."""
    colour_type = {1: 0, 3: 2}[channels]
    head = png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, int(interlaced)))
    z = zlib.compressobj(9)
    out = []
    if interlaced:
        # Adam7: (start column, start row, column step, row step) of each pass
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                  (1, 0, 2, 2), (0, 1, 1, 2)]
        sizes = [((w - x0 + dx - 1) // dx, (h - y0 + dy - 1) // dy) for x0, y0, dx, dy in passes]
    else:
        sizes = [(w, h if rows is None else rows)]
    for cols, n in sizes:
        if cols == 0 or n == 0:
            continue
        row = b"\0" + b"\xff" * (cols * channels)
        block = row * max(1, (1 << 20) // len(row))
        per = len(block) // len(row)
        while n > 0:
            k = min(n, per)
            out.append(z.compress(block[: k * len(row)]))
            n -= k
    data = b"".join(out) + z.flush()
    return b"\x89PNG\r\n\x1a\n" + head + png_chunk(b"IDAT", data) + png_chunk(b"IEND", b"")


# ---- TIFF ---------------------------------------------------------------

SHORT, LONG = 3, 4


def tiff(w, h, entries, blobs):
    """A little-endian TIFF: entries are (tag, type, values) with values a
    list, or a string naming a blob whose offset is the value; blobs map
    names to bytes, placed after the header."""
    out = bytearray(b"II*\0\0\0\0\0")
    where = {}
    for name, data in blobs.items():
        where[name] = len(out)
        out += data
        if len(out) % 2:
            out += b"\0"
    extra = bytearray()
    base_entries = [(256, LONG, [w]), (257, LONG, [h])] + entries
    base_entries.sort()
    ifd_at = len(out)
    ifd_size = 2 + 12 * len(base_entries) + 4
    ifd = bytearray(struct.pack("<H", len(base_entries)))
    for tag, kind, values in base_entries:
        if isinstance(values, str):
            values = [where[values]]
        fmt = "<H" if kind == SHORT else "<I"
        packed = b"".join(struct.pack(fmt, v) for v in values)
        if len(packed) <= 4:
            ifd += struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", tag, kind, len(values), ifd_at + ifd_size + len(extra))
            extra += packed
    ifd += b"\0\0\0\0"
    out[4:8] = struct.pack("<I", ifd_at)
    return bytes(out + ifd + extra)


def deflated(row_bytes, rows, value=255):
    """rows rows of row_bytes bytes of value, deflated a piece at a time."""
    z = zlib.compressobj(9)
    piece = bytes([value]) * row_bytes * max(1, (1 << 24) // row_bytes)
    per = len(piece) // row_bytes
    out = []
    while rows > 0:
        k = min(rows, per)
        out.append(z.compress(piece[: k * row_bytes]))
        rows -= k
    return b"".join(out) + z.flush()


def tiff_shared(w, h, spp, planar, rps, blob, strips, orientation=1):
    """Deflate RGB whose strips (of every plane) all share one blob of rps
    rows, the first thing after the header."""
    arrays = {"blob": blob}
    entries = [(258, SHORT, [8] * spp), (259, SHORT, [8]), (262, SHORT, [2 if spp == 3 else 1]),
               (274, SHORT, [orientation]), (277, SHORT, [spp]), (278, LONG, [rps]),
               (284, SHORT, [planar])]
    offset = 8
    entries += [(273, LONG, [offset] * strips), (279, LONG, [len(blob)] * strips)]
    return tiff(w, h, entries, arrays)


def tiff_tiles(w, h, tile=256):
    blob = deflated(tile * 3, tile)
    n = ((w + tile - 1) // tile) * ((h + tile - 1) // tile)
    entries = [(258, SHORT, [8, 8, 8]), (259, SHORT, [8]), (262, SHORT, [2]), (277, SHORT, [3]),
               (284, SHORT, [1]), (322, LONG, [tile]), (323, LONG, [tile]),
               (324, LONG, [8] * n), (325, LONG, [len(blob)] * n)]
    return tiff(w, h, entries, {"blob": blob})


def tiff_g4(w, h, orientation=1):
    """Blank G4: every row is one vertical-mode code against a blank row."""
    rows = b"\xff" * (h // 8) + bytes([(0xff00 >> (h % 8)) & 0xff] if h % 8 else b"")
    data = rows + b"\x00\x10\x01"  # end of facsimile block
    return tiff(w, h, [(258, SHORT, [1]), (259, SHORT, [4]), (262, SHORT, [0]),
                       (273, LONG, "data"), (274, SHORT, [orientation]), (278, LONG, [h]),
                       (279, LONG, [len(data)])],
                {"data": data})


# ---- JPEG ---------------------------------------------------------------

def jpeg_claiming(w, h, progressive):
    """A small grey JPEG whose frame header claims w x h."""
    buf = io.BytesIO()
    Image.new("L", (16, 16), 255).save(buf, "JPEG", progressive=progressive, quality=90)
    data = bytearray(buf.getvalue())
    sof = data.find(b"\xff\xc2" if progressive else b"\xff\xc0")
    data[sof + 5:sof + 9] = struct.pack(">HH", h, w)
    return bytes(data)


# ---- the corpus ----------------------------------------------------------

def noise_pbm(w, h):
    """Dense noise, a coin toss a pixel (a fixed sequence)."""
    return b"P4\n%d %d\n" % (w, h) + random.Random(1).randbytes((w + 7) // 8 * h)


def main():
    outdir = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    os.makedirs(outdir, exist_ok=True)
    write(outdir, "jpeg-progressive-40000.jpg", jpeg_claiming(40000, 40000, True))
    write(outdir, "jpeg-progressive-65500.jpg", jpeg_claiming(65500, 65500, True))
    write(outdir, "jpeg-baseline-65500.jpg", jpeg_claiming(65500, 65500, False))
    write(outdir, "png-interlaced-rgb.png", png(side, side, 3, True))
    write(outdir, "png-rgb.png", png(side, side, 3, False))
    write(outdir, "png-claim-1-row.png", png(49000, 49000, 3, False, rows=1))
    write(outdir, "tiff-deflate-rgb-strips.tif", tiff_shared(
        side, side, 3, 1, 16, deflated(side * 3, 16), (side + 15) // 16))
    write(outdir, "tiff-deflate-rgb-planar.tif", tiff_shared(
        side, side, 3, 2, 16, deflated(side, 16), (side + 15) // 16 * 3))
    write(outdir, "tiff-deflate-rgb-tiles.tif", tiff_tiles(side, side))
    # one strip a plane, and strips whose rows are the picture's columns
    write(outdir, "tiff-deflate-rgb-planar-1-strip.tif", tiff_shared(
        side, side, 3, 2, side, deflated(side, side), 3))
    write(outdir, "tiff-deflate-rgb-turned.tif", tiff_shared(
        side, side, 3, 1, 16, deflated(side * 3, 16), (side + 15) // 16, orientation=6))
    write(outdir, "tiff-g4-turned.tif", tiff_g4(side, side, orientation=8))
    # tiny whatever the side
    write(outdir, "tiff-g4.tif", tiff_g4(50000, 50000))
    write(outdir, "pbm-claim.pbm", b"P4\n50000 50000\n\x00")
    write(outdir, "ppm-claim.ppm", b"P6\n50000 50000\n255\n\x00\x00\x00")
    # colour tracing's own limit, just passed
    write(outdir, "png-colour-over-limit.png", png(16385, 16385, 3, False))
    w, h = side * 204 // 1000, side * 264 // 1000
    write(outdir, "pbm-noise.pbm", noise_pbm(w, h))


if __name__ == "__main__":
    main()
