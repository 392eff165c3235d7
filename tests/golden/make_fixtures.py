#!/usr/bin/env python3
"""Writes the golden tests' input images into tests/golden/fixtures/.

Plain Python, no libraries: every value comes from integer hashing and the
four basic operations on doubles, so the files are the same on every
machine.  The fixtures are committed; rerun this only to change them, and
then regenerate the goldens.

  logo.pbm       a drawing with holes nested four deep, sharp corners, a
                 thin rule and speckles of 2, 4 and 9 pixels
  text.pbm       a line of stroked glyphs with round and straight parts
  photo.pgm      a synthetic photograph: sky, sun, a tree, hills and
                 textured ground (thresholded by the tracer, filtered by
                 the preprocessor)
  photo_rgb.ppm  the same scene in colour
  badge.ppm      a drawing in five flat colours: nested shapes, a ring with
                 an island, a diagonal band, a 2-pixel speckle
  empty.pbm      a blank page
  multi.pbm      three images in one file: raw, plain and raw again
  lines.pbm      line art for centreline tracing: a T, a cross, a ring, a
                 curve, a one-pixel line, a dot and a filled blob
"""

import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


# ---- output ----------------------------------------------------------------

def pbm_raw(rows):
    """rows: lists of 0/1 (1 black), top row first."""
    h, w = len(rows), len(rows[0])
    data = bytearray(b"P4\n%d %d\n" % (w, h))
    for row in rows:
        for x0 in range(0, w, 8):
            byte = 0
            for k in range(8):
                byte <<= 1
                if x0 + k < w and row[x0 + k]:
                    byte |= 1
            data.append(byte)
    return bytes(data)


def pbm_plain(rows):
    h, w = len(rows), len(rows[0])
    lines = ["P1", "# plain image between two raw ones", "%d %d" % (w, h)]
    lines += [" ".join(str(v) for v in row) for row in rows]
    return ("\n".join(lines) + "\n").encode()


def pgm(grey, w, h):
    return b"P5\n%d %d\n255\n" % (w, h) + bytes(grey)


def ppm(rgb, w, h):
    return b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb)


def bilevel(w, h, inside):
    """Samples the predicate inside(x, y) at pixel centres."""
    return [[1 if inside(x + 0.5, y + 0.5) else 0 for x in range(w)] for y in range(h)]


# ---- geometry --------------------------------------------------------------

def in_disc(x, y, cx, cy, r):
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r


def in_box(x, y, x0, y0, x1, y1):
    return x0 <= x < x1 and y0 <= y < y1


def in_polygon(x, y, pts):
    """Even-odd rule by a horizontal ray."""
    inside = False
    for i in range(len(pts)):
        (ax, ay), (bx, by) = pts[i - 1], pts[i]
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            inside = not inside
    return inside


def seg_dist2(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else ((px - ax) * dx + (py - ay) * dy) / ll
    t = min(1.0, max(0.0, t))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return qx * qx + qy * qy


def arc(cx, cy, rx, ry, quarters, steps=6):
    """Points of an ellipse arc, y upwards, through whole quarters turning
    counterclockwise (0: from +x to +y, 1: +y to -x, 2: -x to -y, 3: -y to
    +x), by the rational parametrisation of the circle, so that no
    trigonometry is needed."""
    pts = []
    for q in quarters:
        for k in range(steps + 1):
            t = k / steps
            c, s = (1 - t * t) / (1 + t * t), 2 * t / (1 + t * t)
            u, v = [(c, s), (-s, c), (-c, -s), (s, -c)][q % 4]
            pts.append((cx + rx * u, cy + ry * v))
    return pts


# ---- logo ------------------------------------------------------------------

STAR = [(155 + dx, 110 + dy) for dx, dy in
        [(0, -28), (7, -9), (27, -9), (11, 3), (17, 23), (0, 11), (-17, 23), (-11, 3),
         (-27, -9), (-7, -9)]]


def logo_inside(x, y):
    # ring with an island that has a hole of its own: four nesting levels
    if in_disc(x, y, 60, 60, 50) and not in_disc(x, y, 60, 60, 31):
        return True
    if in_disc(x, y, 60, 60, 17) and not in_disc(x, y, 57, 57, 6):
        return True
    # square frame with a triangle on its hole's floor
    if in_box(x, y, 120, 10, 190, 76) and not in_box(x, y, 131, 21, 179, 65):
        return True
    if in_polygon(x, y, [(136, 60), (174, 60), (155, 27)]):
        return True
    # a thin rule and a star with sharp corners
    if in_box(x, y, 120, 77, 190, 79):
        return True
    if in_polygon(x, y, STAR):
        return True
    # speckles of 2, 4 and 9 pixels
    return in_box(x, y, 4, 128, 5, 130) or in_box(x, y, 10, 128, 12, 130) or \
        in_box(x, y, 18, 127, 21, 130)


# ---- text ------------------------------------------------------------------

# Glyphs as strokes in a box of height 1 (baseline y = 0, x-height 0.55,
# ascender 0.85), y upwards; (advance, list of polylines).
XH, ASC = 0.55, 0.85


def _bowl(cx, w):
    return arc(cx, XH / 2, w / 2, XH / 2, [0, 1, 2, 3])


GLYPHS = {
    "t": (0.42, [[(0.15, ASC), (0.15, 0.08), (0.22, 0.0), (0.36, 0.02)],
                 [(0.02, XH), (0.36, XH)]]),
    "r": (0.40, [[(0.08, XH), (0.08, 0.0)],
                 arc(0.30, 0.32, 0.22, 0.23, [1])[::-1] + [(0.38, 0.53)]]),
    "a": (0.52, [_bowl(0.24, 0.38), [(0.43, XH), (0.43, 0.0)]]),
    "c": (0.48, [arc(0.25, XH / 2, 0.21, XH / 2, [0, 1, 2, 3])[3:-3]]),
    "e": (0.50, [[(0.04, 0.29), (0.44, 0.29)] +
                 arc(0.24, XH / 2, 0.20, XH / 2, [0, 1, 2, 3])[:-3]]),
    "o": (0.52, [_bowl(0.25, 0.42)]),
    "u": (0.50, [[(0.06, XH)] + arc(0.225, 0.20, 0.165, 0.20, [2, 3]) + [(0.39, XH)],
                 [(0.39, 0.20), (0.39, 0.0)]]),
    "l": (0.22, [[(0.08, ASC), (0.08, 0.0)]]),
    "i": (0.22, [[(0.08, XH), (0.08, 0.0)], [(0.08, 0.74), (0.08, 0.76)]]),
    "n": (0.50, [[(0.06, XH), (0.06, 0.0)],
                 [(0.06, 0.0)] + arc(0.23, 0.36, 0.17, 0.19, [0, 1])[::-1] + [(0.40, 0.0)]]),
    "4": (0.52, [[(0.34, 0.0), (0.34, 0.80), (0.02, 0.24), (0.48, 0.24)]]),
    "2": (0.52, [arc(0.24, 0.60, 0.20, 0.20, [3, 0, 1])[::-1][2:-4] +
                 [(0.04, 0.0), (0.46, 0.0)]]),
    " ": (0.30, []),
}


def text_rows(text, height, margin, stroke):
    scale = height - 2 * margin
    segs, pen = [], 0.0
    for ch in text:
        adv, strokes = GLYPHS[ch]
        for line in strokes:
            for (ax, ay), (bx, by) in zip(line, line[1:]):
                segs.append((margin + (pen + ax) * scale, height - margin - ay * scale,
                             margin + (pen + bx) * scale, height - margin - by * scale))
        pen += adv + 0.08
    width = int(pen * scale) + 2 * margin
    half2 = stroke * stroke / 4
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            row.append(1 if any(seg_dist2(px, py, *s) <= half2 for s in segs
                                if min(s[0], s[2]) - stroke <= px <= max(s[0], s[2]) + stroke)
                       else 0)
        rows.append(row)
    return rows


# ---- photo -----------------------------------------------------------------

def lattice(ix, iy, seed):
    """A hash of the lattice point to [0, 1)."""
    h = (ix * 374761393 + iy * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFF) / 65536.0


def value_noise(x, y, cell, seed):
    gx, gy = x / cell, y / cell
    ix, iy = int(gx), int(gy)
    fx, fy = gx - ix, gy - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = lattice(ix, iy, seed) * (1 - sx) + lattice(ix + 1, iy, seed) * sx
    b = lattice(ix, iy + 1, seed) * (1 - sx) + lattice(ix + 1, iy + 1, seed) * sx
    return a * (1 - sy) + b * sy


def fractal(x, y, seed):
    total, amp, cell = 0.0, 0.5, 32.0
    for octave in range(5):
        total += amp * value_noise(x, y, cell, seed + octave)
        amp, cell = amp / 2, cell / 2
    return total  # about 0 .. 0.97


def photo_pixel(x, y, w, h):
    """(r, g, b) of the scene, each 0 .. 1, y down from the top."""
    horizon = h * 0.55 + (fractal(x, 0, 7) - 0.5) * h * 0.35
    if in_disc(x, y, w * 0.72, h * 0.22, h * 0.11):
        return 1.0, 0.92, 0.6
    leaf = fractal(x * 2, y * 2, 17)
    if in_disc(x, y, w * 0.3, h * 0.28, h * 0.09 + (leaf - 0.5) * h * 0.12) or \
            in_box(x, y, w * 0.295, h * 0.3, w * 0.315, horizon + 2):
        return 0.12 + 0.3 * leaf, 0.18 + 0.45 * leaf, 0.08
    if y < horizon:
        sky = 0.62 + 0.35 * (y / horizon)
        cloud = max(0.0, fractal(x * 1.5, y * 3, 11) - 0.55) * 1.8
        return sky * 0.75 + cloud, sky * 0.85 + cloud, sky + cloud
    depth = (y - horizon) / (h - horizon + 1)
    grass = fractal(x * (1 + 2 * depth), y * 2, 3)
    grass += (value_noise(x, y, 2.5, 41) - 0.5) * 0.45
    stones = 0.35 if fractal(x, y, 29) > 0.68 else 0.0
    shade = 0.08 + 0.95 * grass * (1 - 0.3 * depth) + stones
    return shade * 0.8, shade * 1.1, shade * 0.5


def photo(w, h):
    grey, rgb = bytearray(), bytearray()
    for y in range(h):
        for x in range(w):
            r, g, b = (min(1.0, max(0.0, c)) for c in photo_pixel(x + 0.5, y + 0.5, w, h))
            rgb += bytes(int(c * 255 + 0.5) for c in (r, g, b))
            grey.append(int((0.30 * r + 0.59 * g + 0.11 * b) * 255 + 0.5))
    return grey, rgb


# ---- flat colours ----------------------------------------------------------

def badge_pixel(x, y):
    if in_box(x, y, 40, 40, 42, 41):
        return (0xe3, 0x06, 0x13)                 # a speckle of 2 pixels
    if in_disc(x, y, 70, 46, 20) and not in_disc(x, y, 70, 46, 11):
        return (0x2e, 0x8b, 0x57)                 # a ring ...
    if in_disc(x, y, 70, 46, 5):
        return (0xff, 0xd7, 0x00)                 # ... with an island
    if 60 < x + y < 72 and x < 50:
        return (0xff, 0xd7, 0x00)                 # a diagonal band
    if in_box(x, y, 6, 6, 50, 36):
        if in_polygon(x, y, [(12, 30), (44, 30), (28, 10)]):
            return (0xe3, 0x06, 0x13)
        return (0x1f, 0x4e, 0x79)
    return (0xf4, 0xf1, 0xe8)


def badge(w, h):
    rgb = []
    for y in range(h):
        for x in range(w):
            rgb.extend(badge_pixel(x + 0.5, y + 0.5))
    return rgb


# ---- all -------------------------------------------------------------------

def lines_inside(x, y):
    """Pen lines of widths 1 to 6 and a blob far wider than any of them."""
    def near(ax, ay, bx, by, w):
        return seg_dist2(x, y, ax, ay, bx, by) <= w * w / 4
    if near(10, 12, 70, 12, 5) or near(40, 12, 40, 50, 5):          # T
        return True
    if near(85, 10, 125, 50, 4) or near(85, 50, 125, 10, 4):        # X
        return True
    r2 = (x - 30) * (x - 30) + (y - 75) * (y - 75)                  # ring
    if 14 * 14 <= r2 <= 19 * 19:
        return True
    curve = [(60 + 8 * k, 90 - (k - 4) * (k - 4) * 1.5) for k in range(9)]
    if any(near(*curve[k], *curve[k + 1], 6) for k in range(8)):     # curve
        return True
    if 10 <= y < 11 and 140 <= x < 190:                              # one pixel
        return True
    if in_disc(x, y, 150, 40, 3):                                    # dot
        return True
    return in_disc(x, y, 170, 80, 14)                                # blob


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {}
    files["logo.pbm"] = pbm_raw(bilevel(200, 140, logo_inside))
    files["text.pbm"] = pbm_raw(text_rows("trace outline 42", 44, 4, 3.2))
    grey, rgb = photo(144, 108)
    files["photo.pgm"] = pgm(grey, 144, 108)
    files["photo_rgb.ppm"] = ppm(rgb, 144, 108)
    files["badge.ppm"] = ppm(badge(96, 72), 96, 72)
    files["empty.pbm"] = pbm_raw(bilevel(64, 48, lambda x, y: False))
    files["multi.pbm"] = (
        pbm_raw(bilevel(40, 40, lambda x, y: in_disc(x, y, 20, 20, 15)
                        and not in_disc(x, y, 24, 18, 6))) +
        pbm_plain(bilevel(24, 16, lambda x, y: in_box(x, y, 10, 1, 14, 15)
                          or in_box(x, y, 2, 6, 22, 10))) +
        pbm_raw(bilevel(60, 30, lambda x, y: in_polygon(x, y, [(4, 26), (56, 26), (30, 3)])
                        and not in_polygon(x, y, [(18, 21), (42, 21), (30, 11)]))))
    files["lines.pbm"] = pbm_raw(bilevel(200, 110, lines_inside))
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
