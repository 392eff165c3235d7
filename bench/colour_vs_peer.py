#!/usr/bin/python3
"""Colour tracing against the peer vtracer (npm @neplex/vectorizer 0.1.0,
preset Poster), on ImageMagick's logo: and wizard:, logo: at 400 % and
scikit-image photographs.

For every image and --colors 8, 16, 32, 64: mean colour difference of the
rendering (CIE76), the file size against the peer's, the speed against the
peer's (A/B pairs run alternately, median of the ratios), and the share of
pixels the rendering leaves uncovered; then the colour difference and size
with --region-colors.

  bench/colour_vs_peer.py [BUILD_DIR] [--pairs N]

Needs ImageMagick, python3-skimage, nodejs/npm and the measuring tools
(TOOLS, default shared/tools beside the checkout: colour-fidelity,
peer-trace-colour); the
peer is installed from npm into a temporary folder on first use.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.environ.get("TOOLS", os.path.join(HERE, "..", "..", "shared", "tools"))
COLORS = (8, 16, 32, 64)


def sh(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def timed(args):
    t0 = time.perf_counter()
    sh(args)
    return time.perf_counter() - t0


def fidelity(png, svg):
    out = sh([os.path.join(TOOLS, "colour-fidelity"), png, svg]).stdout.decode()
    return dict(kv.split("=", 1) for kv in out.split())


def images(d):
    """name -> PNG file (both tracers read the same file)"""
    made = {}
    convert = "/usr/bin/convert"
    for name, src in (("logo", ["logo:"]), ("wizard", ["wizard:"]),
                      ("logo400", ["logo:", "-resize", "400%"])):
        png = os.path.join(d, name + ".png")
        sh([convert] + src + ["-type", "TrueColor", png])
        made[name] = png
    from skimage import data
    from PIL import Image
    for name in ("astronaut", "coffee", "chelsea"):
        png = os.path.join(d, name + ".png")
        Image.fromarray(getattr(data, name)()).convert("RGB").save(png)
        made[name] = png
    return made


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    pairs = 5
    if "--pairs" in sys.argv:
        pairs = int(sys.argv[sys.argv.index("--pairs") + 1])
        args = [a for a in args if a != str(pairs)]
    build = args[0] if args else os.path.join(HERE, "..", "build")
    lumaric = os.path.join(build, "lumaric")
    peer = os.path.join(TOOLS, "peer-trace-colour")
    d = tempfile.mkdtemp(prefix="colour-bench-")
    print("%-10s %6s %8s %8s %9s %9s %7s %9s %9s %8s %7s" % (
        "image", "colors", "dE", "dE peer", "KB", "KB peer", "size", "speed", "uncovered",
        "dE rc", "size rc"))
    for name, png in images(d).items():
        peer_svg = os.path.join(d, name + "-peer.svg")
        sh([peer, "vectorizer-poster", png, peer_svg])
        pf = fidelity(png, peer_svg)
        for n in COLORS:
            svg = os.path.join(d, "%s-%d.svg" % (name, n))
            ours = [lumaric, "-b", "svg", "--colors", str(n), "-o", svg, png]
            ratios = []
            for _ in range(pairs):
                tp = timed([peer, "vectorizer-poster", png, peer_svg])
                to = timed(ours)
                ratios.append(tp / to)
            f = fidelity(png, svg)
            rc_svg = os.path.join(d, "%s-%d-rc.svg" % (name, n))
            sh(ours[:-3] + ["--region-colors", "-o", rc_svg, png])
            rc = fidelity(png, rc_svg)
            print("%-10s %6d %8.2f %8.2f %9.1f %9.1f %6.2fx %8.1fx %8.4f%% %8.2f %6.2fx" % (
                name, n, float(f["mean_dE"]), float(pf["mean_dE"]), int(f["bytes"]) / 1024,
                int(pf["bytes"]) / 1024, int(f["bytes"]) / int(pf["bytes"]),
                statistics.median(ratios), 100 * float(f["uncovered_frac"]),
                float(rc["mean_dE"]), int(rc["bytes"]) / int(pf["bytes"])), flush=True)


if __name__ == "__main__":
    main()
