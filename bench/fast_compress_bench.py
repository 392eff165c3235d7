#!/usr/bin/python3
"""--fast-compress against the default compression of the same binary: the
letter page of text of bench/peer_compare.py at 300 dpi as PDF, the same
page 20 times as one PDF (the book of bench/multipage_bench.py), and the page as level-3 PostScript; on every
core the process may use and, with --cores, again under taskset -c CORES.

Runs are timed as A/B pairs (A the default), the order alternating from
pair to pair; the figure is the median of the per-pair ratios, with the
load average before and after and the sizes of both outputs.

    bench/fast_compress_bench.py [--lumaric BIN] [--pairs N] [--cores LIST]

Needs gs and python3-pil.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from multipage_bench import make_inputs  # noqa: E402
from peer_compare import pairs  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lumaric", default=os.path.join(HERE, "..", "build-release", "lumaric"))
    ap.add_argument("--pairs", type=int, default=8)
    ap.add_argument("--cores", help="also run the pairs under taskset -c CORES")
    args = ap.parse_args()
    lum = os.path.abspath(args.lumaric)
    d = tempfile.mkdtemp(prefix="fast-compress-")
    try:
        book = make_inputs(d)[0]
        page = os.path.join(d, "page300.pbm")
        cases = [("300 dpi page, pdf", page, ["-b", "pdf"]),
                 ("20 pages, pdf", book, ["-b", "pdf"]),
                 ("300 dpi page, ps -3", page, ["-b", "ps", "-3"])]
        for pin in [[]] + ([["taskset", "-c", args.cores]] if args.cores else []):
            print("cores %s:" % (args.cores if pin else "all"))
            for name, infile, opts in cases:
                slow, fast = os.path.join(d, "default.out"), os.path.join(d, "fast.out")
                load = os.getloadavg()[0]
                ts, tf, ratio, ms, mf = pairs(pin + [lum] + opts + ["-o", slow, infile],
                                              pin + [lum] + opts + ["--fast-compress", "-o", fast,
                                                                    infile], args.pairs, d)
                print("  %s: default %.3f s %d bytes %.1f MiB | fast %.3f s %d bytes %.1f MiB | "
                      "%.2fx (load %.1f to %.1f)"
                      % (name, ts, os.path.getsize(slow), ms / 1024, tf, os.path.getsize(fast),
                         mf / 1024, 1 / ratio, load, os.getloadavg()[0]))
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
