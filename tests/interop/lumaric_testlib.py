"""Shared helpers of the interop tests: real-looking test pictures, PNM
reading and writing, running the programs, and render-back comparison."""

import os
import subprocess
import sys
import tempfile

import numpy as np

LUMARIC = os.environ.get("LUMARIC_BIN", "lumaric")
GREYFOLD = os.environ.get("GREYFOLD_BIN", "greyfold")

failures = []


def check(cond, what):
    """Record a failed check without stopping the script."""
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return cond


def finish():
    """Exit with the number of failed checks (0: pass)."""
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("ok")
    sys.exit(0)


def tempdir():
    return tempfile.mkdtemp(prefix="lumaric-interop-")


def run(args, stdin=b"", cwd=None):
    """Run a command; returns (status, stdout bytes, stderr text)."""
    p = subprocess.run(args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


# ---- pictures: boolean arrays, True is black, row 0 is the top row ----

def blank(w, h):
    return np.zeros((h, w), dtype=bool)


def disc(img, cx, cy, r, value=True):
    h, w = img.shape
    yy, xx = np.mgrid[0:h, 0:w]
    img[(xx + 0.5 - cx) ** 2 + (yy + 0.5 - cy) ** 2 <= r * r] = value
    return img


def rect(img, x0, y0, x1, y1, value=True):
    img[y0:y1, x0:x1] = value
    return img


def ring(img, cx, cy, r_out, r_in):
    disc(img, cx, cy, r_out, True)
    disc(img, cx, cy, r_in, False)
    return img


def letter_e(img, x, y, s):
    """A blocky letter E of size s at (x, y): strokes of s/5."""
    t = max(2, s // 5)
    rect(img, x, y, x + t, y + s)
    rect(img, x, y, x + s * 3 // 4, y + t)
    rect(img, x, y + s // 2 - t // 2, x + s * 2 // 3, y + s // 2 - t // 2 + t)
    rect(img, x, y + s - t, x + s * 3 // 4, y + s)
    return img


def letter_o(img, x, y, s):
    ring(img, x + s / 2, y + s / 2, s / 2, s / 2 - max(2, s // 5))
    return img


def sample_picture(w=160, h=120):
    """Shapes with holes, islands in holes, thin lines, text-like figures."""
    img = blank(w, h)
    ring(img, 40, 40, 30, 18)
    disc(img, 40, 40, 8)                     # island inside the hole
    rect(img, 85, 10, 150, 60)
    rect(img, 95, 20, 140, 50, False)        # a hole
    rect(img, 110, 28, 125, 42)              # island in the hole
    rect(img, 10, 85, 150, 87)               # a thin line (2 px)
    letter_e(img, 15, 92, 22)
    letter_o(img, 45, 92, 22)
    letter_e(img, 75, 92, 22)
    disc(img, 130, 103, 12)
    for i in range(8):                       # a diagonal staircase
        rect(img, 100 + i * 3, 70 + i, 103 + i * 3, 73 + i)
    return img


def pbm_bytes(img):
    """Raw PBM (P4) of a boolean picture."""
    h, w = img.shape
    packed = np.packbits(img.astype(np.uint8), axis=1)
    return b"P4\n%d %d\n" % (w, h) + packed.tobytes()


def pbm_file(d, name, pictures):
    """One PBM file in directory d holding the pictures one after another."""
    path = os.path.join(d, name)
    with open(path, "wb") as f:
        for pic in pictures:
            f.write(pbm_bytes(pic))
    return path


def pgm_bytes(grey, maxval=255):
    """Raw PGM (P5) of an array of 0..maxval values."""
    h, w = grey.shape
    return b"P5\n%d %d\n%d\n" % (w, h, maxval) + grey.astype(np.uint8).tobytes()


def _tokens(data, pos, n):
    """Read n header numbers of a PNM starting after the magic."""
    vals = []
    while len(vals) < n:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while data[pos:pos + 1].isdigit():
            pos += 1
        vals.append(int(data[start:pos]))
    return vals, pos + 1


def read_pnm(data):
    """Decode raw P4/P5/P6 bytes into a grey array (0 black .. 1 white)."""
    magic = data[:2]
    if magic == b"P4":
        (w, h), pos = _tokens(data, 2, 2)
        bits = np.unpackbits(np.frombuffer(data[pos:pos + ((w + 7) // 8) * h],
                                           dtype=np.uint8).reshape(h, -1), axis=1)
        return 1.0 - bits[:, :w].astype(float)
    if magic in (b"P5", b"P6"):
        (w, h, maxval), pos = _tokens(data, 2, 3)
        ch = 1 if magic == b"P5" else 3
        dt = np.uint8 if maxval < 256 else ">u2"
        arr = np.frombuffer(data[pos:], dtype=dt)[:w * h * ch].astype(float) / maxval
        arr = arr.reshape(h, w, ch).mean(axis=2)
        return arr
    raise ValueError("not a raw PNM: %r" % magic)


def read_image(path):
    """Any raster the tests meet (PNM, PNG) as grey 0..1, via PIL for PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] in (b"P4", b"P5", b"P6"):
        return read_pnm(data)
    from PIL import Image
    im = Image.open(path).convert("LA")
    arr = np.asarray(im).astype(float) / 255.0
    grey, alpha = arr[:, :, 0], arr[:, :, 1]
    return grey * alpha + (1.0 - alpha)  # transparent is white


def boundary_zone(img, radius=1):
    """Pixels within radius of a colour change of the boolean picture."""
    h, w = img.shape
    zone = np.zeros_like(img)
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            shifted = np.zeros_like(img)
            ys = slice(max(0, dy), h + min(0, dy))
            yd = slice(max(0, -dy), h + min(0, -dy))
            xs = slice(max(0, dx), w + min(0, dx))
            xd = slice(max(0, -dx), w + min(0, -dx))
            shifted[yd, xd] = img[ys, xs]
            zone |= shifted != img
    return zone


def compare_render(expected, grey, what, radius=1, threshold=0.5):
    """The rendered grey picture, thresholded, equals the expected boolean
    picture except within radius pixels of its boundaries."""
    if not check(grey.shape == expected.shape,
                 "%s: size %s, expected %s" % (what, grey.shape, expected.shape)):
        return False
    black = grey < threshold
    bad = (black != expected) & ~boundary_zone(expected, radius)
    n = int(bad.sum())
    if n:
        ys, xs = np.nonzero(bad)
        print("%s: %d pixels differ away from boundaries, first at x=%d y=%d"
              % (what, n, xs[0], ys[0]), file=sys.stderr)
    return check(n == 0, "%s: render-back matches the input" % what)
