"""Interop: netpbm (pamfile, pnmtopng) reads every PBM and PGM that greyfold
and the pgm backend write; a grey scan made here goes through greyfold and
lumaric, and the pictures agree away from boundaries; BMP files written by
PIL give the same result as the PGM of the same picture."""

import os
import shutil
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumaric_testlib import (GREYFOLD, LUMARIC, boundary_zone, check, compare_render,  # noqa: E402
                             finish, pbm_bytes, pgm_bytes, read_image, read_pnm, run,
                             sample_picture, tempdir)

from PIL import Image  # noqa: E402

work = tempdir()


def path(name):
    return os.path.join(work, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def netpbm_reads(name, kind, w, h, images=1):
    """pamfile names the kind and size of every image; pnmtopng converts the
    first, and the PNG holds the same pixels as our own reading."""
    st, out, err = run(["pamfile", "-allimages", path(name)])
    if not check(st == 0, "%s: pamfile fails: %s" % (name, err.strip())):
        return
    lines = [l for l in out.decode().splitlines() if l.strip()]
    check(len(lines) == images, "%s: pamfile sees %d images, expected %d" % (name, len(lines), images))
    want = "%s raw, %d by %d" % (kind, w, h)
    check(want in lines[0], "%s: pamfile says %r, expected %r" % (name, lines[0], want))
    st, png, err = run(["pnmtopng", path(name)])
    if not check(st == 0 and png[:4] == b"\x89PNG", "%s: pnmtopng fails: %s" % (name, err.strip())):
        return
    pngname = write(name + ".png", png)
    with open(path(name), "rb") as f:
        data = f.read()
    ours = read_pnm(data)
    theirs = read_image(pngname)
    check(theirs.shape == ours.shape and np.abs(theirs - ours).max() < 1e-9,
          "%s: netpbm and our reading differ" % name)


# ---- a grey scan: a photograph-like gradient with text-like strokes ----

W, H = 180, 120
yy, xx = np.mgrid[0:H, 0:W].astype(float)
ground = 175 + 45 * np.sin(xx / 50.0) * np.cos(yy / 37.0) + 0.2 * (xx - W / 2)
strokes = np.zeros((H, W), dtype=bool)
# letter-like strokes, 3 to 5 pixels wide: bars, a ring, a slanted stroke
strokes[15:19, 15:70] = True
strokes[15:60, 15:19] = True
strokes[35:39, 15:55] = True
strokes[56:60, 15:70] = True
ring_d = np.hypot(xx - 115, yy - 40)
strokes |= (ring_d >= 18) & (ring_d <= 22.5)
strokes |= (np.abs((xx - 140) - 0.5 * (yy - 70)) < 2.5) & (yy > 70) & (yy < 110)
strokes[85:90, 20:120] = True
rng = np.random.default_rng(3)
scan = np.where(strokes, 55.0, ground) + rng.normal(0, 4, (H, W))
# a soft edge, as a scanner's optics would give
soft = scan.copy()
soft[1:-1, 1:-1] = (scan[1:-1, 1:-1] * 4 + scan[:-2, 1:-1] + scan[2:, 1:-1]
                    + scan[1:-1, :-2] + scan[1:-1, 2:]) / 8
scan_pgm = pgm_bytes(np.clip(np.round(soft), 0, 255))
write("scan.pgm", scan_pgm)

# default pipeline: highpass 4, cubic x2, threshold 0.45
st, _, err = run([GREYFOLD, "scan.pgm"], cwd=work)
check(st == 0 and err == "", "greyfold scan.pgm: status %d, %s" % (st, err))
netpbm_reads("scan.pbm", "PBM", 2 * W, 2 * H)
bitmap = read_pnm(open(path("scan.pbm"), "rb").read()) < 0.5

# the bitmap shows the strokes: compared with the strokes enlarged two times,
# it differs only near their boundaries (the gradient and the noise vanish)
strokes2 = np.kron(strokes, np.ones((2, 2), dtype=bool))
far = ~boundary_zone(strokes2, 3)
wrong = int(((bitmap != strokes2) & far).sum())
check(wrong == 0, "greyfold bitmap differs from the strokes away from boundaries in %d pixels" % wrong)
check(bitmap.sum() > 0.8 * strokes2.sum(), "greyfold bitmap lost most of the strokes")

# traced back with the pgm backend: the anti-aliased picture, thresholded,
# is the bitmap except near boundaries (the tracer smooths away one-pixel
# bumps of the noisy scan, which reaches two pixels into a corner)
st, out, err = run([LUMARIC, "-b", "pgm", "-t", "0", "scan.pbm", "-o", "scan-traced.pgm"], cwd=work)
check(st == 0, "lumaric -b pgm scan.pbm: status %d, %s" % (st, err))
netpbm_reads("scan-traced.pgm", "PGM", 2 * W, 2 * H)
compare_render(bitmap, read_image(path("scan-traced.pgm")), "greyfold then lumaric -b pgm", radius=2)

# the other output forms: greymap, linear, no defaults, blur
variants = [
    (["-g"], "PGM", 2 * W, 2 * H),
    (["-1"], "PBM", 2 * W, 2 * H),
    (["-x"], "PGM", W, H),
    (["-x", "-t", "0.5"], "PBM", W, H),
    (["-b", "1.5", "-s", "3", "-i"], "PBM", 3 * W, 3 * H),
    (["-g", "-1", "-s", "4", "-f", "8"], "PGM", 4 * W, 4 * H),
]
for i, (args, kind, w, h) in enumerate(variants):
    name = "variant%d" % i
    st, _, err = run([GREYFOLD] + args + ["-o", name, "scan.pgm"], cwd=work)
    check(st == 0, "greyfold %s: status %d, %s" % (" ".join(args), st, err))
    netpbm_reads(name, kind, w, h)

# -x writes the grey values unchanged
x_out = read_pnm(open(path("variant2"), "rb").read())
check(np.array_equal(np.round(x_out * 255), read_pnm(scan_pgm) * 255),
      "greyfold -x changed the grey values")

# several images in one input give as many images in the output
write("three.pgm", scan_pgm + pgm_bytes(np.full((7, 9), 200)) + scan_pgm)
st, _, err = run([GREYFOLD, "-o", "three.pbm", "three.pgm"], cwd=work)
check(st == 0, "greyfold three.pgm: status %d, %s" % (st, err))
netpbm_reads("three.pbm", "PBM", 2 * W, 2 * H, images=3)
st, _, err = run([GREYFOLD, "-g", "-o", "three-g.pgm", "three.pgm"], cwd=work)
netpbm_reads("three-g.pgm", "PGM", 2 * W, 2 * H, images=3)

# BMP files from PIL (8-bit grey with a palette, 24-bit colour) give the
# greymap of the same picture
grey8 = np.clip(np.round(soft), 0, 255).astype(np.uint8)
Image.fromarray(grey8, "L").save(path("scan8.bmp"))
Image.fromarray(np.stack([grey8] * 3, axis=2), "RGB").save(path("scan24.bmp"))
for name in ("scan8.bmp", "scan24.bmp"):
    st, out, err = run([GREYFOLD, "-x", name, "-o", name + ".pgm"], cwd=work)
    check(st == 0, "greyfold -x %s: status %d, %s" % (name, st, err))
    got = read_pnm(open(path(name + ".pgm"), "rb").read())
    check(np.array_equal(np.round(got * 255), grey8.astype(float)),
          "greyfold reads %s differently from the PGM" % name)

# the pgm backend on a real-looking bitmap: thresholded at half grey it is
# the input except within about one pixel of boundaries; netpbm reads it
picture = sample_picture()
write("sample.pbm", pbm_bytes(picture))
st, _, err = run([LUMARIC, "-b", "pgm", "sample.pbm"], cwd=work)
check(st == 0, "lumaric -b pgm sample.pbm: status %d, %s" % (st, err))
netpbm_reads("sample.pgm", "PGM", picture.shape[1], picture.shape[0])
compare_render(picture, read_image(path("sample.pgm")), "pgm backend of the sample picture", radius=1)
# scaled by 3 with gamma 1: the same picture, three times larger
st, _, err = run([LUMARIC, "-b", "pgm", "-x", "3", "-G", "1", "sample.pbm", "-o", "sample3.pgm"], cwd=work)
netpbm_reads("sample3.pgm", "PGM", 3 * picture.shape[1], 3 * picture.shape[0])
compare_render(np.kron(picture, np.ones((3, 3), dtype=bool)), read_image(path("sample3.pgm")),
               "pgm backend scaled by 3", radius=3)

shutil.rmtree(work, ignore_errors=True)
finish()
