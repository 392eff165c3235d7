#!/usr/bin/python3
"""Whole runs of `lumaric -b geojson` against GDAL's gdal_polygonize.py on a
10000 x 10000 mask (box-blurred noise, thresholded: about 12000 blobs that
meet at many pixel corners), the same raster as a GeoTIFF for both tools
(UTM 33N, 30 m pixels).  lumaric runs plain and with --valid-polygons, on
every core and under `taskset -c 0-1`; GDAL (which runs on one core) once
per setting.  Reported: wall time, the speed-up over GDAL, peak resident
memory (GNU time's maximum resident size), the number of polygons and of
invalid ones (shapely).  With --classes the raster holds 20 classes (bands
of the blurred noise's level) and lumaric runs with --classes; the region
counts are GDAL's when both trace 4-connected areas.

    bench/gis_vs_gdal.py [--lumaric BIN] [--side N] [--classes] [--keep DIR]
                         [--gdal-only]

GDAL on a 40000 x 40000 raster takes the better part of an hour: with
--keep DIR its figures are kept in DIR and reused by later runs (measure
them once with --gdal-only in the background).  The noise is made a band
of rows at a time, and the outputs are counted one Feature at a time, so
that the big rasters need little more memory than the raster itself (the
outputs in parts on six processes).

Needs gdal-bin, python3-gdal, python3-numpy, python3-shapely and time.
"""

import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from shapely.geometry import shape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "interop"))
import gis_fixtures as gf  # noqa: E402


def blurred(side, seed, r, each):
    """Box-blurred noise (sums of a (2r)^2 box), handed to each(y, rows, area) in
    bands of rows; the noise is made a band at a time (each band of rows from
    its own seed), so that the making takes memory for a few bands only."""
    band = 1000
    k = 2 * r
    width = side + k

    def noise(i):
        return np.random.default_rng([seed, i]).random((band, width), dtype=np.float32)

    below = noise(0)
    for i, y in enumerate(range(0, side, band)):
        above, below = below, noise(i + 1)
        a = np.concatenate((above, below[:k])).astype(np.float64)
        c = np.cumsum(np.cumsum(np.pad(a, ((1, 0), (1, 0))), 0), 1)
        b = c[k:, k:] - c[:-k, k:] - c[k:, :-k] + c[:-k, :-k]
        each(y, b[:min(band, side - y), :side], k * k)


def mask(side, seed=1, r=12, level=0.52):
    """Dark blobs (0) on a light ground (255)."""
    out = np.empty((side, side), np.uint8)
    blurred(side, seed, r, lambda y, b, area: out.__setitem__(
        slice(y, y + len(b)), np.where(b > level * area, 0, 255)))
    return out


def classes(side, n=20, seed=2, r=12, cell=200):
    """A land-cover-like raster: classes 1 to n as bands of the level of a
    smooth field (random values on a grid of cell pixels, interpolated)
    with the blurred noise on top for ragged edges, so that areas of one
    class meet those of the next, nest in each other and leave islands; the
    shares are those of the first band of rows."""
    rng = np.random.default_rng(seed + 1)
    grid = rng.random((side // cell + 2, side // cell + 2))
    x = np.arange(side) / cell
    ix, tx = x.astype(int), x - x.astype(int)
    out = np.empty((side, side), np.uint8)
    edges = []

    def put(y, b, area):
        b = b / area
        yy = np.arange(y, y + len(b))[:, None] / cell
        iy, ty = yy.astype(int), yy - yy.astype(int)
        top = grid[iy, ix] * (1 - tx) + grid[iy, ix + 1] * tx
        bottom = grid[iy + 1, ix] * (1 - tx) + grid[iy + 1, ix + 1] * tx
        f = top * (1 - ty) + bottom * ty + 0.8 * (b - 0.5)
        if not edges:
            edges.extend(np.quantile(f, np.linspace(0, 1, n + 1)[1:-1]))
        out[y:y + len(b)] = 1 + np.digitize(f, edges)
    blurred(side, seed, r, put)
    return out


def timed(cmd, cpus=None):
    """Wall seconds and peak resident megabytes of one run."""
    pre = ["taskset", "-c", cpus] if cpus else []
    log = tempfile.mktemp()
    t0 = time.monotonic()
    subprocess.run(pre + ["/usr/bin/time", "-f", "%M", "-o", log] + cmd, check=True,
                   stdout=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    with open(log) as f:
        peak = int(f.read().split()[-1]) / 1024
    os.remove(log)
    return wall, peak


MARK = '{ "type": "Feature"'  # how both programs begin a Feature


def count_part(job):
    """The polygons and the invalid ones among the Features of the file
    that begin in bytes [a, b) (of value dn when given; the invalid ones
    only when check); a Feature that begins there is read to its end."""
    path, a, b, dn, check = job
    dec = json.JSONDecoder()
    n = bad = 0
    with open(path, "rb") as f:
        f.seek(a)
        # with the mark of a Feature that begins just before b
        buf = f.read(b - a + len(MARK)).decode("ascii")
        i = buf.find(MARK)
        while 0 <= i < b - a:
            try:
                x, j = dec.raw_decode(buf, i)
            except ValueError:
                more = f.read(1 << 22).decode("ascii")
                if not more:
                    raise
                buf += more
                continue
            if dn is None or x["properties"].get("DN") == dn:
                n += 1
                bad += check and not shape(x["geometry"]).is_valid
            i = buf.find(MARK, j)
    return n, bad


def count(path, dn=None, check=True):
    """The polygons of a GeoJSON file (those of value dn when given) and
    the invalid ones (None unless check), counted in parts on six
    processes, each holding a part of the file at a time."""
    size = os.path.getsize(path)
    step = max(1 << 20, min(1 << 26, size // 48 + 1))
    jobs = [(path, a, min(a + step, size), dn, check) for a in range(0, size, step)]
    with multiprocessing.Pool(6) as pool:
        parts = pool.map(count_part, jobs)
    return sum(n for n, _ in parts), sum(b for _, b in parts) if check else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lumaric", default=os.path.join(os.path.dirname(__file__), "..",
                                                      "build-release", "lumaric"))
    ap.add_argument("--side", type=int, default=10000)
    ap.add_argument("--classes", action="store_true",
                    help="a raster of 20 classes traced with --classes instead of the mask")
    ap.add_argument("--keep", help="the folder of the raster and of GDAL's figures, kept: a "
                    "later run with the same folder reuses both")
    ap.add_argument("--gdal-only", action="store_true",
                    help="measure GDAL only (with --keep, for a later run to reuse)")
    ap.add_argument("--no-validity", action="store_true",
                    help="count the polygons only: GEOS's validity test of a region grows "
                    "faster than its holes (8.7 s for one of 7903 rings), and the largest "
                    "regions of a 40000 x 40000 raster take longer than the runs")
    a = ap.parse_args()
    d = a.keep or tempfile.mkdtemp(prefix="gis-bench-")
    os.makedirs(d, exist_ok=True)
    name = "classes" if a.classes else "mask"
    tif = os.path.join(d, "%s-%d.tif" % (name, a.side))
    if not os.path.exists(tif):
        gf.write_geotiff(tif, classes(a.side) if a.classes else mask(a.side))
    rows = []
    counted = {}  # the outputs are the same on every core count: counted once

    def counts(tool, path, dn=None):
        if tool not in counted:
            counted[tool] = count(path, dn, not a.no_validity)
        os.remove(path)
        return counted[tool]

    for cpus in (None, "0-1"):
        kept = os.path.join(d, "gdal-%s-%d-%s.json" % (name, a.side, cpus or "all"))
        if os.path.exists(kept):
            with open(kept) as f:
                g_wall, g_peak, g_n, g_bad = json.load(f)
        else:
            out = os.path.join(d, "gdal.json")
            if os.path.exists(out):
                os.remove(out)
            g_wall, g_peak = timed(["gdal_polygonize.py", "-q", "-f", "GeoJSON", tif, out], cpus)
            g_n, g_bad = counts("gdal", out, None if a.classes else 0)
            with open(kept, "w") as f:
                json.dump([g_wall, g_peak, g_n, g_bad], f)
        rows.append(("gdal_polygonize", cpus or "all", g_wall, 1.0, g_peak, g_n, g_bad))
        for opts in ([] if a.gdal_only else [["--classes"]] if a.classes else
                     [[], ["--valid-polygons"]]):
            js = os.path.join(d, "lumaric.json")
            wall, peak = timed([a.lumaric, "-b", "geojson"] + opts + [tif, "-o", js], cpus)
            n, bad = counts(" ".join(opts), js)
            rows.append(("lumaric " + " ".join(opts), cpus or "all", wall, g_wall / wall, peak,
                         n, bad))
    print("%d x %d %s, load average %.1f" % (a.side, a.side, name, os.getloadavg()[0]))
    print("| run | cores | seconds | speed-up | peak MB | polygons | invalid |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %.2f | %.1fx | %.0f | %d | %s |" % (r[:6] + ("-" if r[6] is None
                                                                      else r[6],)))
    if not a.keep:
        shutil.rmtree(d)


if __name__ == "__main__":
    main()
