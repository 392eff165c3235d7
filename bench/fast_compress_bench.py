#!/usr/bin/python3
"""--fast-compress against the default compression of the same binary: the
letter page of text of bench/peer_compare.py at 300 dpi as PDF, the same
page 20 times as one PDF, and the page as level-3 PostScript; on every
core the process may use and, with --cores, again under taskset -c CORES.

Runs are timed as A/B pairs (A the default), the order alternating from
pair to pair; the figure is the median of the per-pair ratios, with the
load average before and after and the sizes of both outputs.

    bench/fast_compress_bench.py [--lumaric BIN] [--pairs N] [--cores LIST]

Needs gs.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peer_compare import page_of_text, pairs  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lumaric", default=os.path.join(HERE, "..", "build-release", "lumaric"))
    ap.add_argument("--pairs", type=int, default=8)
    ap.add_argument("--cores", help="also run the pairs under taskset -c CORES")
    args = ap.parse_args()
    lum = os.path.abspath(args.lumaric)
    d = tempfile.mkdtemp(prefix="fast-compress-")
    try:
        ps = os.path.join(d, "page.ps")
        with open(ps, "w") as f:
            f.write(page_of_text())
        page = os.path.join(d, "page300.pbm")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r300",
                        "-sOutputFile=" + page, ps], check=True)
        book = os.path.join(d, "book.pbm")
        with open(page, "rb") as f, open(book, "wb") as out:
            out.write(f.read() * 20)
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
