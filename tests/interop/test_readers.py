"""Interop: PNG, JPEG and TIFF files written by ImageMagick, PIL and libtiff's
tools read as their PNM counterparts do: every lossless encoding of one
bilevel drawing traces to the bytes of its PBM, grey pictures to the bytes
of their PGM (16 bits at full precision), transparency is composited onto
the background, a JPEG traces close to its drawing, and every page of a
multi-page TIFF is one page of the output."""

import os
import shutil
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumaric_testlib import (GREYFOLD, LUMARIC, check, compare_render, finish,  # noqa: E402
                             pbm_bytes, read_pnm, run, sample_picture, tempdir)

from PIL import Image  # noqa: E402

work = tempdir()
CONVERT = "/usr/bin/convert"  # ImageMagick's own, not the PNG-only stand-in


def path(name):
    return os.path.join(work, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def tool(args, what):
    st, _, err = run(args)
    check(st == 0, "%s: %s fails: %s" % (what, args[0], err.strip()))


def trace(args, name=None, stdin=b""):
    """Traced output of lumaric; a warning or failure is a failed check."""
    st, out, err = run([LUMARIC] + args + ([name] if name else []), stdin=stdin)
    check(st == 0 and err == "", "lumaric %s %s: status %d, %s" % (" ".join(args), name, st, err))
    return out


def pil_image(img):
    """PIL bilevel image of a boolean picture (True is black)."""
    return Image.fromarray(~img)


# A drawing whose width is not a multiple of 8, so rows end inside a byte.
drawing = sample_picture(163, 121)
pbm = write("drawing.pbm", pbm_bytes(drawing))
base = pil_image(drawing)
want_svg = trace(["-b", "svg", "-o", "-"], pbm)
want_pdf = trace(["-b", "pdf", "-o", "-"], pbm)


def pdf_pages(pdfinfo_out):
    for line in pdfinfo_out.decode().splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return None


def png_header(name):
    with open(path(name), "rb") as f:
        d = f.read(29)
    return d[25], d[24], d[28]  # colour type, depth, interlace


# ---- every PNG colour type and depth, interlaced or not ----

png_cases = [(t, b) for t in (0, 3) for b in (1, 2, 4, 8)] + [(0, 16)] + \
            [(t, b) for t in (2, 4, 6) for b in (8, 16)]
for ctype, depth in png_cases:
    for interlace in (0, 1):
        name = "c%d-d%d-i%d.png" % (ctype, depth, interlace)
        tool([CONVERT, pbm, "-define", "png:color-type=%d" % ctype,
              "-define", "png:bit-depth=%d" % depth]
             + (["-interlace", "PNG"] if interlace else []) + [path(name)], name)
        check(png_header(name) == (ctype, depth, interlace),
              "%s: ImageMagick wrote type/depth/interlace %s" % (name, png_header(name)))
        check(trace(["-b", "svg", "-o", "-"], path(name)) == want_svg,
              "%s traces as its PBM" % name)

# ---- TIFF: every bilevel compression, MinIsWhite, tiled, orientations,
# separate planes, CMYK ----

base.save(path("plain.tif"))
tiffs = []
for c in ("none", "packbits", "g3", "g3:2d", "g4", "lzw", "zip"):
    name = "bilevel-%s.tif" % c.replace(":", "")
    tool(["tiffcp", "-c", c, path("plain.tif"), path(name)], name)
    tiffs.append(name)
tool(["tiffcp", "-c", "g4", "-t", "-w", "32", "-l", "16", path("plain.tif"),
      path("tiled-g4.tif")], "tiled")
tool(["tiffcp", "-c", "zip", "-t", "-w", "48", "-l", "32", path("plain.tif"),
      path("tiled-zip.tif")], "tiled")
tool([CONVERT, pbm, "-define", "quantum:polarity=min-is-white", "-compress", "Group4",
      path("miniswhite.tif")], "miniswhite")
st, info, _ = run(["tiffinfo", path("miniswhite.tif")])
check(b"min-is-white" in info, "ImageMagick wrote a MinIsWhite TIFF")
base.convert("L").save(path("grey8.tif"), compression="tiff_lzw")
base.convert("P").save(path("palette.tif"))
base.convert("RGB").save(path("rgb.tif"), compression="tiff_deflate")
base.convert("RGBA").save(path("rgba.tif"))
Image.fromarray(np.where(drawing, 0, 65535).astype(np.uint16)).save(path("grey16.tif"))
tool(["tiffcp", "-p", "separate", path("rgb.tif"), path("planes.tif")], "planes")
tool(["tiffcp", "-p", "separate", "-t", "-w", "32", "-l", "32", path("rgba.tif"),
      path("planes-tiled.tif")], "tiled planes")
tool([CONVERT, pbm, "-colorspace", "CMYK", "-depth", "8", path("cmyk.tif")], "cmyk")
tiffs += ["tiled-g4.tif", "tiled-zip.tif", "miniswhite.tif", "grey8.tif", "palette.tif",
          "rgb.tif", "rgba.tif", "grey16.tif", "planes.tif", "planes-tiled.tif", "cmyk.tif"]
for name in tiffs:
    check(trace(["-b", "svg", "-o", "-"], path(name)) == want_svg, "%s traces as its PBM" % name)

# Orientation tags: the picture shown is the stored one turned as the tag
# says; it traces as the PBM of the turned picture.
turned = {2: drawing[:, ::-1], 3: drawing[::-1, ::-1], 4: drawing[::-1, :], 5: drawing.T,
          6: np.rot90(drawing, -1), 7: np.rot90(drawing, 2).T, 8: np.rot90(drawing, 1)}
for tag, pic in turned.items():
    name = "orientation-%d.tif" % tag
    shutil.copy(path("bilevel-g4.tif"), path(name))
    tool(["tiffset", "-s", "274", str(tag), path(name)], name)
    expect = trace(["-b", "svg", "-o", "-"], write("turned-%d.pbm" % tag, pbm_bytes(pic)))
    check(trace(["-b", "svg", "-o", "-"], path(name)) == expect,
          "%s traces as the turned picture" % name)

# ---- grey at full precision: the same pixels as a PGM give the same bytes ----

W, H = 150, 100
yy, xx = np.mgrid[0:H, 0:W]
grey16 = ((xx * 65535) // (W - 1)).astype(np.uint16)
grey16[40:60, :] = 32767  # white at -k 0.4999 only when read at 16 bits
pgm16 = write("grey16.pgm", b"P5\n%d %d\n65535\n" % (W, H) + grey16.astype(">u2").tobytes())
Image.fromarray(grey16).save(path("grey16.png"))
Image.fromarray(grey16).save(path("grey16-ramp.tif"))
grey8 = (grey16 >> 8).astype(np.uint8)
pgm8 = write("grey8.pgm", b"P5\n%d %d\n255\n" % (W, H) + grey8.tobytes())
Image.fromarray(grey8).save(path("grey8.png"))
Image.fromarray(255 - grey8).save(path("grey8-inverted.tif"))
tool(["tiffset", "-s", "262", "0", path("grey8-inverted.tif")], "MinIsWhite grey")
for level in ("0.5", "0.4999", "0.3"):
    args = ["-b", "svg", "-k", level, "-o", "-"]
    want16 = trace(args, pgm16)
    for name in ("grey16.png", "grey16-ramp.tif"):
        check(trace(args, path(name)) == want16, "%s -k %s traces as its PGM" % (name, level))
    want8 = trace(args, pgm8)
    for name in ("grey8.png", "grey8-inverted.tif"):
        check(trace(args, path(name)) == want8, "%s -k %s traces as its PGM" % (name, level))
check(trace(["-b", "svg", "-k", "0.4999", "-o", "-"], pgm16) !=
      trace(["-b", "svg", "-k", "0.4999", "-o", "-"], pgm8),
      "the 16-bit ramp is a test of precision")

# greyfold reads them by its own PGM and PPM rules.
for name, twin in (("grey8.png", pgm8), ("grey16.png", pgm16)):
    st, a, _ = run([GREYFOLD, path(name), "-o", "-"])
    st2, b, _ = run([GREYFOLD, twin, "-o", "-"])
    check(st == 0 and st2 == 0 and a == b, "greyfold: %s as its PGM" % name)
    st, a, _ = run([GREYFOLD, "-g", path(name), "-o", "-"])
    st2, b, _ = run([GREYFOLD, "-g", twin, "-o", "-"])
    check(st == 0 and a == b, "greyfold -g: %s as its PGM" % name)
rgb = np.dstack([grey8, 255 - grey8, (grey8 // 2)]).astype(np.uint8)
ppm = write("colour.ppm", b"P6\n%d %d\n255\n" % (W, H) + rgb.tobytes())
Image.fromarray(rgb).save(path("colour.png"))
st, a, _ = run([GREYFOLD, "-g", path("colour.png"), "-o", "-"])
st2, b, _ = run([GREYFOLD, "-g", ppm, "-o", "-"])
check(st == 0 and a == b, "greyfold -g: colour.png as its PPM")

# ---- transparency: composited onto white, or onto the background colour ----

# A black logo on transparent black; two squares of black at alpha 200
# (55 on white: black) and 100 (155 on white: white).
alpha = np.where(drawing, 255, 0).astype(np.uint8)
alpha[5:25, 5:25] = 200
alpha[5:25, 30:50] = 100
logo = np.zeros((drawing.shape[0], drawing.shape[1], 4), dtype=np.uint8)
logo[:, :, 3] = alpha
Image.fromarray(logo, "RGBA").save(path("logo.png"))
Image.fromarray(logo, "RGBA").save(path("logo.tif"))
Image.fromarray(logo[:, :, 2:4].copy(), "LA").save(path("logo-la.png"))
on_white = drawing.copy()
on_white[5:25, 5:25] = True
on_white[5:25, 30:50] = False
want_logo = trace(["-b", "svg", "-o", "-"], write("logo.pbm", pbm_bytes(on_white)))
for name in ("logo.png", "logo.tif", "logo-la.png"):
    check(trace(["-b", "svg", "-o", "-"], path(name)) == want_logo,
          "%s: transparency composited onto white" % name)
# tRNS: a palette entry, a grey value or a colour is transparent.  The
# logo is dark grey on the transparent colour black.
keyed = np.where(drawing, 40, 0).astype(np.uint8)
Image.fromarray(keyed).save(path("key-grey.png"), transparency=0)
Image.fromarray(np.dstack([keyed] * 3)).save(path("key-rgb.png"), transparency=(0, 0, 0))
Image.fromarray(keyed).convert("P").save(path("key-palette.png"), transparency=0)
for name in ("key-grey.png", "key-rgb.png", "key-palette.png"):
    with open(path(name), "rb") as f:
        check(b"tRNS" in f.read(), "%s has a tRNS chunk" % name)
    check(trace(["-b", "svg", "-o", "-"], path(name)) == want_svg,
          "%s: the transparent colour is white" % name)
# On dark grey every pixel is dark; on light grey the alpha-100 square
# (0.61 * 192 = 117) turns black as well.
all_black = np.ones_like(drawing)
on_light = on_white.copy()
on_light[5:25, 30:50] = True
for colour, pic in (("#404040", all_black), ("#c0c0c0", on_light), ("#ff0000", all_black)):
    expect = trace(["-b", "svg", "-o", "-"], write("bg.pbm", pbm_bytes(pic)))
    for name in ("logo.png", "logo.tif"):
        check(trace(["-b", "svg", "--background", colour, "-o", "-"], path(name)) == expect,
              "%s --background %s" % (name, colour))
st, out, err = run([LUMARIC, "--background", "white", path("logo.png")])
check(st == 1 and err == "lumaric: invalid color -- white\n", "lumaric: a bad background: %s" % err)
st, a, _ = run([GREYFOLD, "-x", "--background", "#000000", path("logo.png"), "-o", "-"])
check(st == 0 and a.startswith(b"P5") and max(a[-100:]) == 0,
      "greyfold --background: transparent pixels take the colour")

# ---- JPEG: grey, YCbCr, CMYK (inverted, as Adobe writes it), progressive,
# and JPEG inside a TIFF ----

big = sample_picture(320, 240)
bigpbm = write("big.pbm", pbm_bytes(big))
pil_image(big).convert("L").save(path("grey.jpg"), quality=90)
pil_image(big).convert("RGB").save(path("rgb.jpg"), quality=90)
pil_image(big).convert("RGB").save(path("progressive.jpg"), quality=90, progressive=True)
pil_image(big).convert("CMYK").save(path("cmyk.jpg"), quality=90)
tool([CONVERT, bigpbm, "-colorspace", "CMYK", "-quality", "90", path("cmyk-im.jpg")], "cmyk")
pil_image(big).convert("RGB").save(path("big-rgb.tif"))
tool(["tiffcp", "-c", "jpeg", "-r", "16", path("big-rgb.tif"), path("ycbcr-jpeg.tif")], "ycbcr")
for name in ("grey.jpg", "rgb.jpg", "progressive.jpg", "cmyk.jpg", "cmyk-im.jpg",
             "ycbcr-jpeg.tif"):
    out = trace(["-b", "pgm", "-G", "1", "-o", "-"], path(name))
    if check(out[:2] == b"P5", "%s: a PGM rendering" % name):
        compare_render(big, read_pnm(out), name, radius=1)

# ---- a 3-page G4 TIFF is a 3-page PDF; single-page backends take page 1 ----

pages = [sample_picture(163, 121), sample_picture(163, 121)[::-1], ~sample_picture(163, 121)]
for i, pic in enumerate(pages):
    pil_image(pic).save(path("page%d.tif" % i))
tool(["tiffcp", "-c", "g4"] + [path("page%d.tif" % i) for i in range(3)]
     + [path("pages.tif")], "3 pages")
pages_pbm = write("pages.pbm", b"".join(pbm_bytes(p) for p in pages))
want3 = trace(["-b", "pdf", "-o", "-"], pages_pbm)
pdf = trace(["-b", "pdf", "-o", path("pages.pdf")], path("pages.tif"))
with open(path("pages.pdf"), "rb") as f:
    check(f.read() == want3, "pages.tif: the PDF of its three PBM pages")
st, out, err = run(["qpdf", "--check", path("pages.pdf")])
check(st == 0, "qpdf --check pages.pdf: %s" % err)
st, out, err = run(["pdfinfo", path("pages.pdf")])
check(pdf_pages(out) == 3, "pdfinfo: 3 pages")
check(trace(["-b", "svg", "-o", "-"], path("pages.tif")) ==
      trace(["-b", "svg", "-o", "-"], write("page0.pbm", pbm_bytes(pages[0]))),
      "svg takes the first page")
with open(path("pages.tif"), "rb") as f:
    tif_bytes = f.read()
check(trace(["-b", "pdf"], stdin=tif_bytes) == want3, "pages.tif from a pipe")

# ---- standard input, and several pictures in one stream ----

for name in ("c0-d1-i0.png", "c2-d16-i1.png", "bilevel-g4.tif"):
    with open(path(name), "rb") as f:
        check(trace(["-b", "svg"], stdin=f.read()) == want_svg, "%s from a pipe" % name)
with open(path("c6-d8-i0.png"), "rb") as f:
    png = f.read()
with open(path("rgb.jpg"), "rb") as f:
    jpg = f.read()
stream = write("stream.bin", png + jpg + pbm_bytes(drawing) + png)
for how, args, data in (("file", [stream], b""), ("pipe", [], png + jpg + pbm_bytes(drawing) + png)):
    out = trace(["-b", "pdf", "-o", path("stream.pdf")] + args, stdin=data)
    st, info, _ = run(["pdfinfo", path("stream.pdf")])
    check(pdf_pages(info) == 4, "PNG, JPEG, PBM, PNG in one %s: 4 pages" % how)

finish()
