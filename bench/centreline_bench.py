#!/usr/bin/python3
"""Centreline tracing against ground truth and the skeleton baseline.

Usage: bench/centreline_bench.py LUMARIC TOOLS_DIR WORK_DIR [--pairs N]

TOOLS_DIR holds the measuring tools: strokes (line art with exactly known
centrelines), centreline-fidelity (the scorer) and skeleton-baseline
(scikit-image's skeletonize chained into polylines, what users script
today).  Prints, as Markdown tables:
- for every case and stroke width of strokes: the strokes found against the
  truth, mean and 95th percentile deviation from the true centreline,
  recall, precision, and the centreline SVG's bytes against the outline
  SVG's, for lumaric --centerline and for the baseline;
- on a 2000 x 2000 page: whole-process times of --centerline, the baseline
  and outline tracing, as medians over alternating runs, and their ratios;
- the pen-up travel between strokes as written (ordered by nearest
  neighbour) and in the order they are found in (by their first points in
  scan order)."""

import json
import math
import os
import statistics
import subprocess
import sys
import time


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(args):
    t = time.perf_counter()
    run(args)
    return time.perf_counter() - t


def score(tools, truth, traced):
    out = subprocess.run([os.path.join(tools, "centreline-fidelity"), truth, traced],
                         check=True, capture_output=True, text=True).stdout
    return dict(kv.split("=", 1) for kv in out.split())


def strokes_of(geojson):
    with open(geojson) as f:
        doc = json.load(f)
    return [ft["geometry"]["coordinates"] for ft in doc["features"]
            if ft["geometry"]["type"] == "LineString"]


def travel(strokes):
    return sum(math.dist(a[-1], b[0]) for a, b in zip(strokes, strokes[1:]))


def main():
    lumaric, tools, work = sys.argv[1:4]
    pairs = int(sys.argv[sys.argv.index("--pairs") + 1]) if "--pairs" in sys.argv else 5
    small = os.path.join(work, "set")
    big = os.path.join(work, "page")
    if not os.path.exists(os.path.join(small, "cases.tsv")):
        run([os.path.join(tools, "strokes"), small, "--widths", "2,4,8,16"])
    if not os.path.exists(os.path.join(big, "cases.tsv")):
        run([os.path.join(tools, "strokes"), big, "--size", "2000", "--widths", "4",
             "--only", "scribble"])

    print("| case | width | strokes (truth) | mean dev | p95 dev | recall | precision "
          "| SVG bytes / outline | baseline strokes | baseline mean | baseline p95 |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    names = sorted(f[:-4] for f in os.listdir(small) if f.endswith(".pbm"))
    names.sort(key=lambda n: (n.rsplit("-w", 1)[0], int(n.rsplit("-w", 1)[1])))
    worst = {"mean": 0, "p95": 0, "recall": 1, "precision": 1, "count": 0, "bytes": 0}
    travels = []
    for n in names:
        base = os.path.join(small, n)
        run([lumaric, "--centerline", "-b", "geojson", base + ".pbm", "-o", base + ".cl.json"])
        run([lumaric, "--centerline", "-b", "svg", base + ".pbm", "-o", base + ".cl.svg"])
        run([lumaric, "-b", "svg", base + ".pbm", "-o", base + ".outline.svg"])
        run([os.path.join(tools, "skeleton-baseline"), base + ".png", base + ".sk.json"])
        s = score(tools, base + ".truth.json", base + ".cl.json")
        b = score(tools, base + ".truth.json", base + ".sk.json")
        ratio = os.path.getsize(base + ".cl.svg") / os.path.getsize(base + ".outline.svg")
        case, width = n.rsplit("-w", 1)
        print("| %s | %s | %s (%s) | %s | %s | %s | %s | %.2f | %s | %s | %s |" % (
            case, width, s["strokes"], s["truth_strokes"], s["mean_dev"], s["p95_dev"],
            s["recall"], s["precision"], ratio, b["strokes"], b["mean_dev"], b["p95_dev"]))
        worst["mean"] = max(worst["mean"], float(s["mean_dev"]))
        worst["p95"] = max(worst["p95"], float(s["p95_dev"]))
        worst["recall"] = min(worst["recall"], float(s["recall"]))
        worst["precision"] = min(worst["precision"], float(s["precision"]))
        worst["count"] = max(worst["count"], abs(int(s["strokes"]) - int(s["truth_strokes"])) /
                             int(s["truth_strokes"]))
        worst["bytes"] = max(worst["bytes"], ratio)
        st = strokes_of(base + ".cl.json")
        found = sorted(st, key=lambda c: (-c[0][1], c[0][0]))  # scan order, y up
        travels.append((travel(found), travel(st)))
    print()
    print("Worst case: mean dev %.3f, p95 dev %.3f, recall %.4f, precision %.4f, "
          "stroke count off by %.0f %%, SVG %.2f of the outline SVG." % (
              worst["mean"], worst["p95"], worst["recall"], worst["precision"],
              100 * worst["count"], worst["bytes"]))
    before = sum(t[0] for t in travels)
    after = sum(t[1] for t in travels)
    print("Pen-up travel over the set: %.0f px in the order found, %.0f px as written "
          "(%.0f %% less)." % (before, after, 100 * (1 - after / before)))
    print()

    page = os.path.join(big, "scribble-w4")
    cl, sk, ol = [], [], []
    for _ in range(pairs):
        cl.append(timed([lumaric, "--centerline", "-b", "svg", page + ".pbm", "-o",
                         page + ".cl.svg"]))
        sk.append(timed([os.path.join(tools, "skeleton-baseline"), page + ".png",
                         page + ".sk.json"]))
        ol.append(timed([lumaric, "-b", "svg", page + ".pbm", "-o", page + ".outline.svg"]))
    c, s, o = statistics.median(cl), statistics.median(sk), statistics.median(ol)
    print("| 2000 x 2000 page (scribble, 4 px) | seconds | ratio |")
    print("|---|---|---|")
    print("| lumaric --centerline | %.3f | 1 |" % c)
    print("| skeleton baseline | %.3f | %.1fx slower |" % (s, s / c))
    print("| lumaric outlines | %.3f | centreline %.2fx of it |" % (o, c / o))
    print()
    print("SVG of the page: %d bytes centreline, %d bytes outline (%.2f)." % (
        os.path.getsize(page + ".cl.svg"), os.path.getsize(page + ".outline.svg"),
        os.path.getsize(page + ".cl.svg") / os.path.getsize(page + ".outline.svg")))


if __name__ == "__main__":
    main()
