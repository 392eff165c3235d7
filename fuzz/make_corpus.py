#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/: one small
image of every format and depth the readers know, a few cut short, and for
fuzz_lumaric the same images behind four bytes choosing backend and options."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# An 11 x 5 picture: a frame with a dot, so that every row differs.
W, H = 11, 5
PIX = [[1 if x in (0, W - 1) or y in (0, H - 1) or (x, y) == (5, 2) else 0 for x in range(W)]
       for y in range(H)]


def pnm(kind):
    if kind == 1:
        return b"P1\n# seed\n%d %d\n" % (W, H) + b"\n".join(
            b" ".join(b"%d" % v for v in row) for row in PIX) + b"\n"
    if kind == 2:
        return b"P2\n%d %d\n255\n" % (W, H) + b"\n".join(
            b" ".join(b"%d" % (0 if v else 200) for v in row) for row in PIX) + b"\n"
    if kind == 3:
        return b"P3\n%d %d\n15\n" % (W, H) + b"\n".join(
            b" ".join(b"0 0 0" if v else b"15 9 3" for v in row) for row in PIX) + b"\n"
    if kind == 4:
        out = b"P4\n%d %d\n" % (W, H)
        for row in PIX:
            bits = row + [0] * (-len(row) % 8)
            out += bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
        return out
    if kind == 5:
        return b"P5\n%d %d\n255\n" % (W, H) + bytes(0 if v else 220 for row in PIX for v in row)
    if kind == 6:
        return b"P6\n%d %d\n65535\n" % (W, H) + b"".join(
            struct.pack(">HHH", *((0, 0, 0) if v else (60000, 50000, 40000))) for row in PIX for v in row)


def bmp(bits, comp=0, info=40, topdown=False):
    ncolors = 1 << bits if bits <= 8 else 0
    palette = b""
    if bits <= 8:
        for i in range(ncolors):
            g = 0 if i == 1 else 255
            palette += bytes((g, g, g)) + (b"" if info == 12 else b"\0")
    rows = PIX[::-1] if not topdown else PIX
    data = b""
    if comp == 0 or comp == 3:
        for row in rows:
            if bits == 1 or bits in (2, 4, 8):
                s = "".join(format(v, "0%db" % bits) for v in row)
                s += "0" * (-len(s) % 8)
                r = bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))
            elif bits == 24:
                r = b"".join(b"\0\0\0" if v else b"\xc8\xc8\xc8" for v in row)
            else:
                r = b"".join(b"\0\0\0\0" if v else b"\xc8\xc8\xc8\0" for v in row)
            data += r + b"\0" * (-len(r) % 4)
    elif comp == 1:  # RLE8: runs, an absolute run, a displacement, end of image
        for row in rows:
            data += b"".join(bytes((1, v)) for v in row) + b"\0\0"
        data += b"\0\x03\x01\x00\x01\x00" + b"\0\x02\x01\x00" + b"\0\x01"
    else:  # RLE4
        for row in rows:
            data += bytes((W, 0x10)) + b"\0\0"
        data += b"\0\x05\x10\x10\x10\x00" + b"\0\x01"
    if info == 12:
        header = struct.pack("<IHHHH", 12, W, H, 1, bits)
    else:
        header = struct.pack("<IiiHHIIiiII", info, W, -H if topdown else H, 1, bits, comp,
                             len(data), 2835, 2835, 0, 0)
        if info >= 108:
            header += struct.pack("<IIII", 0xff0000, 0xff00, 0xff, 0) + b"\0" * (info - 56)
        header += b"\0" * (info - len(header))
    offset = 14 + len(header) + len(palette)
    size = offset + len(data)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + header + palette + data


def images():
    out = {}
    for k in range(1, 7):
        out["p%d" % k] = pnm(k)
    out["p5_cut"] = pnm(5)[:-17]
    out["p4_two_images"] = pnm(4) + b"\n# next\n" + pnm(1)
    for bits in (1, 2, 4, 8, 24, 32):
        out["bmp%d" % bits] = bmp(bits)
    out["bmp4_cut"] = bmp(4)[:-7]
    out["bmp24_topdown"] = bmp(24, topdown=True)
    out["bmp24_v5"] = bmp(24, info=124)
    out["bmp32_masks"] = bmp(32, comp=3, info=108)
    out["bmp_rle8"] = bmp(8, comp=1)
    out["bmp_rle4"] = bmp(4, comp=2)
    out["bmp_os2"] = bmp(8, info=12)
    return out


def write(target, files):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def main():
    imgs = images()
    write("fuzz_bm_read", imgs)
    write("fuzz_gm_read", imgs)
    write("fuzz_rgb_read", imgs)
    # backend byte, then three option bytes (255: none for most of them)
    lum = {}
    for i, (name, data) in enumerate(sorted(imgs.items())):
        lum[name] = bytes((i % 10, 255, 255, 255)) + data
    lum["svg_opts"] = bytes((0, 29, 34, 255)) + imgs["p4"]
    lum["pgm_gamma"] = bytes((7, 21, 255, 255)) + imgs["p5"]
    lum["pdf_rotate"] = bytes((1, 18, 37, 255)) + imgs["bmp24"]
    lum["svg_colors"] = bytes((0, 45, 48, 255)) + imgs["p6"]
    lum["xfig_palette"] = bytes((9, 47, 49, 255)) + imgs["bmp24"]
    # a page refused after tracing (-u 1e300): the run ends holding the traced paths
    lum["svg_refused_page"] = bytes((0, 20, 255, 255)) + imgs["p4"]
    write("fuzz_lumaric", lum)


if __name__ == "__main__":
    main()
