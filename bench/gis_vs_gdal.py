#!/usr/bin/python3
"""Whole runs of `lumaric -b geojson` against GDAL's gdal_polygonize.py on a
10000 x 10000 mask (box-blurred noise, thresholded: about 12000 blobs that
meet at many pixel corners), the same raster as a GeoTIFF for both tools
(UTM 33N, 30 m pixels).  lumaric runs plain and with --valid-polygons, on
every core and under `taskset -c 0-1`; GDAL (which runs on one core) once
per setting.  Reported: wall time, the speed-up over GDAL, peak resident
memory (GNU time's maximum resident size), the number of polygons and of
invalid ones (shapely).

    bench/gis_vs_gdal.py [--lumaric BIN] [--side N] [--keep DIR]

Needs gdal-bin, python3-gdal, python3-numpy, python3-shapely and time.
"""

import argparse
import json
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


def mask(side, seed=1, r=12, level=0.52):
    """Dark blobs (0) on a light ground (255), in bands of rows to bound the
    memory the making takes."""
    rng = np.random.default_rng(seed)
    out = np.empty((side, side), np.uint8)
    band = 1000
    noise = rng.random((side + 2 * r, side + 2 * r), dtype=np.float32)
    for y in range(0, side, band):
        a = noise[y:y + band + 2 * r].astype(np.float64)
        c = np.cumsum(np.cumsum(np.pad(a, ((1, 0), (1, 0))), 0), 1)
        k = 2 * r
        b = c[k:, k:] - c[:-k, k:] - c[k:, :-k] + c[:-k, :-k]
        out[y:y + band] = np.where(b[:band, :side] > level * k * k, 0, 255)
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


def count(path, dn=None):
    with open(path) as f:
        feats = json.load(f)["features"]
    if dn is not None:
        feats = [x for x in feats if x["properties"].get("DN") == dn]
    bad = sum(not shape(x["geometry"]).is_valid for x in feats)
    return len(feats), bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lumaric", default=os.path.join(os.path.dirname(__file__), "..",
                                                      "build-release", "lumaric"))
    ap.add_argument("--side", type=int, default=10000)
    ap.add_argument("--keep")
    a = ap.parse_args()
    d = a.keep or tempfile.mkdtemp(prefix="gis-bench-")
    os.makedirs(d, exist_ok=True)
    tif = os.path.join(d, "mask.tif")
    if not os.path.exists(tif):
        gf.write_geotiff(tif, mask(a.side))
    rows = []
    for cpus in (None, "0-1"):
        out = os.path.join(d, "gdal.json")
        if os.path.exists(out):
            os.remove(out)
        g_wall, g_peak = timed(["gdal_polygonize.py", "-q", "-f", "GeoJSON", tif, out], cpus)
        g_n, g_bad = count(out, 0)
        rows.append(("gdal_polygonize", cpus or "all", g_wall, 1.0, g_peak, g_n, g_bad))
        for opts in ([], ["--valid-polygons"]):
            js = os.path.join(d, "lumaric.json")
            wall, peak = timed([a.lumaric, "-b", "geojson"] + opts + [tif, "-o", js], cpus)
            n, bad = count(js)
            rows.append(("lumaric " + " ".join(opts), cpus or "all", wall, g_wall / wall, peak,
                         n, bad))
    print("| run | cores | seconds | speed-up | peak MB | polygons | invalid |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %.2f | %.1fx | %.0f | %d | %d |" % r)
    if not a.keep:
        shutil.rmtree(d)


if __name__ == "__main__":
    main()
