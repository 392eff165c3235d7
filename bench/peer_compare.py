#!/usr/bin/python3
"""Whole runs of `lumaric -s` against the peer tracer vtracer (npm package
@neplex/vectorizer 0.1.0, vectorizeSync(png, Preset.Bw), one node process per
run) on a letter page of text rendered by Ghostscript at 300 and 1200 dpi and
on ImageMagick's logo upscaled 4x and thresholded.

Runs are timed as A/B pairs, the order alternating from pair to pair; the
figure is the median of the per-pair ratios (the machine's load drifts, a
pair shares it).  Peak memory is each process's maximum resident size.

With --baseline, another lumaric binary (say, a build of an older commit) is
compared with this one on one thread and on all of them, and then on the
other workloads: a 20-page PDF of 300 dpi pages (the same bytes from both),
the 300 dpi PDF with --fast-compress against the baseline's default, GeoJSON
of a 10000 x 10000 mask of 11,025 regions and --colors 32 on scikit-image's
astronaut at 4000 x 4000; and this binary's 1200 dpi page on 1 and on 6
threads.  phase_times, when built beside the binary (the release preset
builds it), tells how the time of one run divides into reading,
decomposition, fitting and writing.

    bench/peer_compare.py [--lumaric BIN] [--baseline BIN] [--pairs N]
                          [--threads N] [--cores LIST] [--keep DIR]

Under `taskset -c 0-1` both programs run on two cores (lumaric's default
thread count follows the cores it may use).  With --cores 0-1 every page's
pairs are run again in the same run with both programs restricted to those
cores, so that both figures share the load of the moment.

Needs gs, ImageMagick's convert, python3-pil, node and npm (and with
--baseline python3-skimage); the peer is
installed with npm into $PEERS_DIR (default: a folder in the temporary
directory) on first use.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = "@neplex/vectorizer"
PEER_VERSION = "0.1.0"
PEER_DRIVER = """
const fs = require('fs');
const v = require(process.env.PEERS_DIR + '/node_modules/@neplex/vectorizer');
fs.writeFileSync(process.argv[3], v.vectorizeSync(fs.readFileSync(process.argv[2]), v.Preset.Bw));
"""


def page_of_text():
    """PostScript of a letter page: a title and 53 lines of 10 pt text in
    three faces, the same words each time."""
    words = ("the quick brown fox jumps over lazy dog raster vector outline curve bezier "
             "polygon trace bitmap page letter scan glyph stroke margin column paragraph").split()
    state = 7
    lines = ["%!PS\n<< /PageSize [612 792] >> setpagedevice\n",
             "/Times-Bold findfont 22 scalefont setfont 72 750 moveto "
             "(A Page of Text for Tracing) show\n"]
    faces = ["/Times-Roman", "/Helvetica", "/Courier"]
    y, i = 720.0, 0
    while y > 60:
        text = []
        for _ in range(14):
            state = (state * 1103515245 + 12345) % 2**31
            text.append(words[(state >> 8) % len(words)])
        lines.append("%s findfont 10 scalefont setfont\n72 %g moveto (%s) show\n"
                     % (faces[(i // 10) % 3], y, " ".join(text)))
        y -= 12.5
        i += 1
    lines.append("showpage\n")
    return "".join(lines)


def make_inputs(d):
    """PBM for lumaric and the same pixels as an 8-bit grey PNG for the peer."""
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    with open(os.path.join(d, "page.ps"), "w") as f:
        f.write(page_of_text())
    inputs = []
    for dpi in (300, 1200):
        name = "text page %d dpi" % dpi
        pbm = os.path.join(d, "page%d.pbm" % dpi)
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw",
                        "-r%d" % dpi, "-sOutputFile=" + pbm, os.path.join(d, "page.ps")],
                       check=True)
        inputs.append((name, pbm))
    pbm = os.path.join(d, "logo.pbm")
    subprocess.run(["/usr/bin/convert", "logo:", "-colorspace", "gray", "-resize", "400%",
                    "-threshold", "50%", pbm], check=True)
    inputs.append(("logo 4x thresholded", pbm))
    result = []
    for name, pbm in inputs:
        png = pbm[:-4] + ".png"
        with Image.open(pbm) as im:
            im.convert("L").save(png)
            size = im.size
        result.append((name, pbm, png, size))
    return result


def install_peer():
    peers = os.environ.get("PEERS_DIR") or os.path.join(tempfile.gettempdir(), "peers")
    os.environ["PEERS_DIR"] = peers
    pkg = os.path.join(peers, "node_modules", PEER, "package.json")
    if not (os.path.exists(pkg) and '"version": "%s"' % PEER_VERSION in open(pkg).read()):
        os.makedirs(peers, exist_ok=True)
        print("installing %s@%s into %s" % (PEER, PEER_VERSION, peers), file=sys.stderr)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", peers,
                        "%s@%s" % (PEER, PEER_VERSION)], check=True, stdout=sys.stderr)
    return peers


def timed(cmd, d):
    """Seconds and peak resident KiB of one run of cmd.  The peak comes from
    /usr/bin/time, a small process of its own: a child spawned straight from
    this one would count this process's memory in its peak."""
    report = os.path.join(d, "time.txt")
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, check=True)
    elapsed = time.perf_counter() - start
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])


def pairs(a, b, n, d):
    """n timed A/B pairs, A first in even pairs: medians of A's and B's
    seconds, of the ratios B/A, and the peak memory of each."""
    ta, tb, ratios, ma, mb = [], [], [], 0, 0
    for i in range(n):
        if i % 2 == 0:
            (sa, ka), (sb, kb) = timed(a, d), timed(b, d)
        else:
            (sb, kb), (sa, ka) = timed(b, d), timed(a, d)
        ta.append(sa)
        tb.append(sb)
        ratios.append(sb / sa)
        ma, mb = max(ma, ka), max(mb, kb)
    return statistics.median(ta), statistics.median(tb), statistics.median(ratios), ma, mb


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def workloads(d, page300):
    """The other workloads' inputs: (name, input, options)."""
    from PIL import Image, ImageDraw
    Image.MAX_IMAGE_PIXELS = None
    book = os.path.join(d, "book.pbm")
    with open(page300, "rb") as f, open(book, "wb") as out:
        out.write(f.read() * 20)
    mask = os.path.join(d, "mask.pbm")
    im = Image.new("1", (10000, 10000), 1)
    draw = ImageDraw.Draw(im)
    for i in range(105):
        for j in range(105):
            x, y, r = 48 + 95 * i, 48 + 95 * j, 20 + (i * 7 + j * 13) % 24
            draw.ellipse([x - r, y - r, x + r, y + r], fill=0)
            if (i + j) % 3 == 0:
                draw.ellipse([x - r // 3, y - r // 3, x + r // 3, y + r // 3], fill=1)
    im.save(mask)
    from skimage import data
    astronaut = os.path.join(d, "astronaut4000.png")
    Image.fromarray(data.astronaut()).convert("RGB").resize((4000, 4000), Image.LANCZOS).save(
        astronaut)
    return [("20 pages of 300 dpi text, pdf", book, ["-b", "pdf"], None),
            ("300 dpi text, pdf --fast-compress against the default", page300,
             ["-b", "pdf"], ["--fast-compress"]),
            ("10000 x 10000 mask, geojson", mask, ["-b", "geojson"], None),
            ("astronaut 4000 x 4000, --colors 32", astronaut, ["-s", "--colors", "32"], None)]


def against_baseline(lum, base, d, n, page300, page1200):
    """This binary against the baseline on the other workloads, and its own
    1200 dpi page on 1 and 6 threads."""
    print("\nagainst the baseline:")
    for name, infile, opts, extra in workloads(d, page300):
        ours_out, base_out = os.path.join(d, "ours.out"), os.path.join(d, "base.out")
        ours = [lum] + opts + (extra or []) + ["-o", ours_out, infile]
        before = [base] + opts + ["-o", base_out, infile]
        to, tb, ratio, mo, mb = pairs(ours, before, n, d)
        so, sb = os.path.getsize(ours_out), os.path.getsize(base_out)
        same = "same bytes" if same_bytes(ours_out, base_out) else "other bytes"
        print("  %s: %.3f s %6.1f MiB %d bytes | baseline %.3f s %6.1f MiB %d bytes | "
              "%.2fx faster, %s (load %.1f)" % (name, to, mo / 1024, so, tb, mb / 1024, sb, ratio,
                                                same, os.getloadavg()[0]))
    out = os.path.join(d, "l.svg")
    t6, t1, ratio, _, _ = pairs([lum, "-s", "-j", "6", "-o", out, page1200],
                                [lum, "-s", "-j", "1", "-o", out, page1200], n, d)
    print("  1200 dpi page: -j 6 %.3f s, -j 1 %.3f s: %.2fx" % (t6, t1, ratio))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lumaric", default=os.path.join(HERE, "..", "build-release", "lumaric"))
    ap.add_argument("--baseline", help="another lumaric binary to compare with")
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--threads", type=int, default=0, help="lumaric -j (0: every core)")
    ap.add_argument("--cores", help="also run each page's pairs under taskset -c CORES")
    ap.add_argument("--keep", help="write the inputs and outputs here and keep them")
    args = ap.parse_args()
    lum = os.path.abspath(args.lumaric)
    if not os.access(lum, os.X_OK):
        sys.exit("no lumaric at %s (cmake --preset release && cmake --build --preset release)"
                 % lum)
    d = args.keep or tempfile.mkdtemp(prefix="peer-compare-")
    os.makedirs(d, exist_ok=True)
    try:
        peers = install_peer()
        driver = os.path.join(d, "vectorizer.cjs")
        with open(driver, "w") as f:
            f.write(PEER_DRIVER)
        cores = len(os.sched_getaffinity(0))
        threads = args.threads if args.threads > 0 else cores
        print("cores available: %d, lumaric threads: %d, pairs: %d" % (cores, threads,
                                                                       args.pairs))
        phase = os.path.join(os.path.dirname(lum), "bench", "phase_times")
        pages = {}  # the text pages by width
        for name, pbm, png, (w, h) in make_inputs(d):
            print("\n%s (%d x %d):" % (name, w, h))
            ours = [lum, "-s", "-j", str(args.threads), "-o", os.path.join(d, "l.svg"), pbm]
            peer = ["node", driver, png, os.path.join(d, "p.svg")]
            tl, tp, ratio, ml, mp = pairs(ours, peer, args.pairs, d)
            print("  lumaric %.3f s %6.1f MiB | peer %.3f s %6.1f MiB | peer/lumaric %.1fx "
                  "(load %.1f)" % (tl, ml / 1024, tp, mp / 1024, ratio, os.getloadavg()[0]))
            if args.cores:
                pin = ["taskset", "-c", args.cores]
                tl, tp, ratio, ml, mp = pairs(pin + ours, pin + peer, args.pairs, d)
                print("  cores %s: lumaric %.3f s %6.1f MiB | peer %.3f s %6.1f MiB | "
                      "peer/lumaric %.1fx (load %.1f)"
                      % (args.cores, tl, ml / 1024, tp, mp / 1024, ratio, os.getloadavg()[0]))
            if args.baseline:
                base = [os.path.abspath(args.baseline), "-s", "-o", os.path.join(d, "b.svg"), pbm]
                one = ours[:3] + ["1"] + ours[4:]
                t1, tb, r1, m1, mb = pairs(one, base, args.pairs, d)
                print("  one thread %.3f s %6.1f MiB | baseline %.3f s %6.1f MiB | "
                      "speed-up %.2fx (load %.1f)" % (t1, m1 / 1024, tb, mb / 1024, r1,
                                                      os.getloadavg()[0]))
                ta, tb, ra, ma, mb = pairs(ours, base, args.pairs, d)
                print("  all threads %.3f s %6.1f MiB | baseline %.3f s %6.1f MiB | "
                      "speed-up %.2fx (load %.1f)" % (ta, ma / 1024, tb, mb / 1024, ra,
                                                      os.getloadavg()[0]))
                print("  all threads vs baseline: peak memory %.2fx, one thread %.2fx"
                      % (ma / mb, m1 / mb))
            if os.access(phase, os.X_OK):
                for j in sorted({1, threads}):
                    out = subprocess.run([phase, pbm, "5", "-s", "-j", str(j)], check=True,
                                         capture_output=True, text=True).stdout
                    print("  " + out.strip())
            pages[w] = pbm
        if args.baseline:
            against_baseline(lum, os.path.abspath(args.baseline), d, args.pairs, pages[2550],
                             pages[10200])
    finally:
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
