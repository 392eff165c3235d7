#!/usr/bin/python3
"""Many small files, each into its own SVG, against another lumaric binary
(say, a build of an older commit): N copies of the 300 dpi letter page of
text of bench/peer_compare.py (rendered by Ghostscript), one run over all of
them with --output-dir, at -j 1 and on every core the process may use.

Runs are timed as A/B pairs, the order alternating from pair to pair; the
figure is the median of the per-pair ratios, with the load average before
and after.  Peak memory is each process's maximum resident size.  Both
binaries must write the same bytes into every output; a difference is
reported.

    bench/batch_side_by_side.py --baseline BIN [--lumaric BIN] [--files N]
                                [--pairs N]

Under `taskset -c 0-1` both programs run on two cores.  Needs gs.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from multipage_bench import load  # noqa: E402
from peer_compare import page_of_text, pairs, same_bytes  # noqa: E402


def make_inputs(d, files):
    """files copies of the 300 dpi page as PBM files."""
    ps = os.path.join(d, "page.ps")
    with open(ps, "w") as f:
        f.write(page_of_text())
    page = os.path.join(d, "page300.pbm")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r300",
                    "-sOutputFile=" + page, ps], check=True)
    names = []
    for i in range(files):
        names.append(os.path.join(d, "p%02d.pbm" % i))
        shutil.copy(page, names[-1])
    return names


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lumaric", default=os.path.join(HERE, "..", "build-release", "lumaric"))
    ap.add_argument("--baseline", required=True, help="another lumaric binary to compare with")
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--pairs", type=int, default=5)
    args = ap.parse_args()
    lum, base = os.path.abspath(args.lumaric), os.path.abspath(args.baseline)
    d = tempfile.mkdtemp(prefix="side-by-side-")
    try:
        names = make_inputs(d, args.files)
        print("cores available: %d, files: %d, pairs: %d"
              % (len(os.sched_getaffinity(0)), args.files, args.pairs))
        # the outputs mirror the inputs' absolute names under each folder
        ours_dir, base_dir = os.path.join(d, "ours"), os.path.join(d, "base")
        for j in ("1", "0"):
            ours = [lum, "-b", "svg", "-j", j, "--output-dir", ours_dir] + names
            before = [base, "-b", "svg", "-j", j, "--output-dir", base_dir] + names
            at = load()
            to, tb, ratio, mo, mb = pairs(ours, before, args.pairs, d)
            same = all(same_bytes(ours_dir + n[:-4] + ".svg", base_dir + n[:-4] + ".svg")
                       for n in names)
            print("%d files, -j %s: %.3f s %5.1f MiB | baseline %.3f s %5.1f MiB | %.2fx, %s "
                  "(load %s to %s)" % (args.files, j if j != "0" else "all", to, mo / 1024, tb,
                                       mb / 1024, ratio, "same bytes" if same else "OTHER BYTES",
                                       at, load()))
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
