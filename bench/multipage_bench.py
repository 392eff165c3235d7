#!/usr/bin/python3
"""Multi-page outputs against another lumaric binary (say, a build of an
older commit): 20 letter pages of text at 300 dpi (the page of
bench/peer_compare.py, rendered by Ghostscript) as PDF and as PostScript
from one PBM stream, as PDF from a 20-page TIFF, and as PDF from 20 input
files into one output; each at -j 1 and on every core the process may use.

Runs are timed as A/B pairs, the order alternating from pair to pair; the
figure is the median of the per-pair ratios (the machine's load drifts, a
pair shares it), with the load average before and after.  Peak memory is
each process's maximum resident size.  Both binaries must write the same
bytes; a difference is reported.

    bench/multipage_bench.py --baseline BIN [--lumaric BIN] [--pairs N]
                             [--keep DIR]

Under `taskset -c 0-1` both programs run on two cores.  Needs gs and
python3-pil.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from peer_compare import page_of_text, pairs, same_bytes  # noqa: E402


def make_inputs(d, pages=20):
    """The page as a PBM, the book as one PBM stream, a TIFF of its pages
    and a list of files holding one page each."""
    from PIL import Image
    ps = os.path.join(d, "page.ps")
    with open(ps, "w") as f:
        f.write(page_of_text())
    page = os.path.join(d, "page300.pbm")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r300",
                    "-sOutputFile=" + page, ps], check=True)
    with open(page, "rb") as f:
        data = f.read()
    book = os.path.join(d, "book.pbm")
    with open(book, "wb") as f:
        f.write(data * pages)
    files = []
    for i in range(pages):
        files.append(os.path.join(d, "p%02d.pbm" % i))
        with open(files[-1], "wb") as f:
            f.write(data)
    tiff = os.path.join(d, "book.tif")
    with Image.open(page) as im:
        im.load()
        im.save(tiff, save_all=True, append_images=[im] * (pages - 1), compression="group4")
    return book, tiff, files


def load():
    return "%.1f" % os.getloadavg()[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lumaric", default=os.path.join(HERE, "..", "build-release", "lumaric"))
    ap.add_argument("--baseline", required=True, help="another lumaric binary to compare with")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--keep", help="write the inputs and outputs here and keep them")
    args = ap.parse_args()
    lum, base = os.path.abspath(args.lumaric), os.path.abspath(args.baseline)
    d = args.keep or tempfile.mkdtemp(prefix="multipage-")
    os.makedirs(d, exist_ok=True)
    try:
        book, tiff, files = make_inputs(d)
        print("cores available: %d, pairs: %d" % (len(os.sched_getaffinity(0)), args.pairs))
        work = [("20 pages, pdf", ["-b", "pdf"], [book]),
                ("20 pages, ps", ["-b", "ps"], [book]),
                ("20-page TIFF, pdf", ["-b", "pdf"], [tiff]),
                ("20 files into one pdf", ["-b", "pdf"], files)]
        for name, opts, inputs in work:
            for j in ("1", "0"):
                ours_out, base_out = os.path.join(d, "ours.out"), os.path.join(d, "base.out")
                ours = [lum] + opts + ["-j", j, "-o", ours_out] + inputs
                before = [base] + opts + ["-j", j, "-o", base_out] + inputs
                at = load()
                to, tb, ratio, mo, mb = pairs(ours, before, args.pairs, d)
                same = "same bytes" if same_bytes(ours_out, base_out) else "OTHER BYTES"
                print("%s, -j %s: %.3f s %5.1f MiB | baseline %.3f s %5.1f MiB | %.2fx, %s "
                      "(load %s to %s)" % (name, j if j != "0" else "all", to, mo / 1024, tb,
                                           mb / 1024, ratio, same, at, load()))
    finally:
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
