"""Writes examples/poster.ppm: a small colour picture made for the colour
example (a sky gradient, a sun, two hills, a house), drawn at four times
the size and averaged down, so that its edges are anti-aliased."""

import os

import numpy as np

W, H, S = 320, 200, 4
yy, xx = np.mgrid[0:H * S, 0:W * S].astype(float) / S + 0.5 / S
img = np.zeros((H * S, W * S, 3))
sky = yy / H
img[:] = np.dstack([70 + 120 * sky, 130 + 90 * sky, 230 - 20 * sky])


def paint(mask, colour):
    img[mask] = colour


paint((xx - 250) ** 2 + (yy - 55) ** 2 < 28 ** 2, (255, 214, 90))
paint(yy > 140 - 25 * np.sin(xx / 45.0), (96, 160, 70))
paint(yy > 165 - 15 * np.cos(xx / 30.0 + 1), (50, 115, 55))
paint((xx > 60) & (xx < 130) & (yy > 110) & (yy < 165), (236, 226, 204))
paint((yy > 80) & (yy < 111) & (np.abs(xx - 95) < (yy - 80) * 1.3), (178, 34, 34))
paint((xx > 85) & (xx < 105) & (yy > 135) & (yy < 165), (120, 70, 40))
paint((xx > 70) & (xx < 82) & (yy > 120) & (yy < 132), (90, 140, 200))
small = img.reshape(H, S, W, S, 3).mean(axis=(1, 3))
data = np.clip(np.floor(small + 0.5), 0, 255).astype(np.uint8)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "poster.ppm"), "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (W, H) + data.tobytes())
