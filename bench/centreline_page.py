#!/usr/bin/python3
"""Centreline tracing of large pages: time and memory against outline tracing
and the skeleton baseline, for every kind of line art.

Usage: bench/centreline_page.py LUMARIC TOOLS_DIR WORK_DIR [--pairs N]
           [--size 2000] [--widths 4] [--cpus 0-1] [--no-baseline]

TOOLS_DIR holds the measuring tools (strokes draws the pages,
skeleton-baseline is scikit-image's skeletonize chained into polylines).
For each page the three whole processes run in turn, N times (the machine
may be shared: the ratios are medians of the ratios within each round);
--cpus runs them under taskset on those cores.  Memory is the peak resident
set of the process, per pixel of the page, and above that of the same
process on a one-pixel page (the program and its libraries).  Prints a
Markdown table and the load average."""

import os
import statistics
import subprocess
import sys
import time


def arg(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def timed(args):
    """Wall seconds of one process."""
    t = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t


def peak(args, work):
    """Peak resident bytes of one process, as GNU time reports it (a parent
    that forks it would count its own pages before the program starts)."""
    out = os.path.join(work, "rss.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + args, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return int(f.read().split()[-1]) * 1024


def main():
    lumaric, tools, work = sys.argv[1:4]
    pairs = int(arg("--pairs", "7"))
    size = int(arg("--size", "2000"))
    widths = arg("--widths", "4")
    prefix = ["taskset", "-c", arg("--cpus", "")] if "--cpus" in sys.argv else []
    baseline = "--no-baseline" not in sys.argv
    pages = os.path.join(work, "pages-%d-w%s" % (size, widths.replace(",", "-")))
    if not os.path.exists(os.path.join(pages, "cases.tsv")):
        subprocess.run([os.path.join(tools, "strokes"), pages, "--size", str(size), "--widths",
                        widths], check=True, stdout=subprocess.DEVNULL)
    dot = os.path.join(work, "dot.pbm")
    with open(dot, "wb") as f:
        f.write(b"P4\n1 1\n\x80")
    rest = peak([lumaric, "--centerline", "-b", "svg", dot, "-o", dot + ".svg"], work)

    print("| page (%d x %d) | outline s | centreline s | centreline / outline | baseline s "
          "| baseline / centreline | outline bytes/px | centreline bytes/px (above start) |"
          % (size, size))
    print("|---|---|---|---|---|---|---|---|")
    names = sorted(f[:-4] for f in os.listdir(pages) if f.endswith(".pbm"))
    for n in names:
        base = os.path.join(pages, n)
        outline = prefix + [lumaric, "-b", "svg", base + ".pbm", "-o", base + ".ol.svg"]
        centre = prefix + [lumaric, "--centerline", "-b", "svg", base + ".pbm", "-o",
                           base + ".cl.svg"]
        skel = prefix + [os.path.join(tools, "skeleton-baseline"), base + ".png",
                         base + ".sk.json"]
        rounds = []
        for r in range(pairs + 1):
            o = timed(outline)
            c = timed(centre)
            s = timed(skel) if baseline else float("nan")
            if r:  # the first round warms the caches
                rounds.append((o, c, s))
        med = [statistics.median(x[k] for x in rounds) for k in range(3)]
        pixels = size * size
        orss = peak(outline[len(prefix):], work)
        crss = peak(centre[len(prefix):], work)
        print("| %s | %.4f | %.4f | %.2f | %.3f | %.1f | %.2f | %.2f (%.2f) |" % (
            n, med[0], med[1], statistics.median(x[1] / x[0] for x in rounds), med[2],
            statistics.median(x[2] / x[1] for x in rounds), orss / pixels, crss / pixels,
            (crss - rest) / pixels))
    print()
    print("Load average (1, 5, 15 min): %.1f %.1f %.1f; %s" % (
        *os.getloadavg(), "cores " + arg("--cpus", "") if prefix else "all cores"))


if __name__ == "__main__":
    main()
