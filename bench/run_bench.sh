#!/bin/sh
# Times whole runs of the programs on large generated images and prints
# megapixels per second and peak resident memory.
#   bench/run_bench.sh [build-dir]     (default: build-release)
set -e
cd "$(dirname "$0")/.."
B=${1:-build-release}
[ -x "$B/lumaric" ] || { cmake --preset release -G Ninja >/dev/null && cmake --build --preset release >/dev/null; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
/usr/bin/python3 - "$D" <<'PY'
import sys, numpy as np
d = sys.argv[1]
rng = np.random.default_rng(1)
# 8000 x 8000 bitmap: many discs and rings (shapes with holes)
w = h = 8000
img = np.zeros((h, w), dtype=bool)
yy, xx = np.ogrid[0:h, 0:w]
for _ in range(20000):
    cx, cy, r = rng.integers(0, w), rng.integers(0, h), rng.integers(3, 60)
    y0, y1, x0, x1 = max(0, cy - r), min(h, cy + r + 1), max(0, cx - r), min(w, cx + r + 1)
    sub = (xx[:, x0:x1] - cx) ** 2 + (yy[y0:y1] - cy) ** 2
    img[y0:y1, x0:x1] ^= sub <= r * r
open(d + "/big.pbm", "wb").write(b"P4\n%d %d\n" % (w, h) + np.packbits(img, axis=1).tobytes())
# 4000 x 4000 grey scan: gradient plus shapes
g = (np.add.outer(np.arange(4000), np.arange(4000)) * 255 // 8000).astype(np.uint8)
g[img[:4000, :4000]] //= 4
open(d + "/big.pgm", "wb").write(b"P5\n4000 4000\n255\n" + g.tobytes())
# 10200 x 13200 noise (a 1200 dpi letter page), half the pixels black: the
# densest paths per pixel, one very long boundary among them
nw, nh = 10200, 13200
noise = rng.integers(0, 256, size=(nh, (nw + 7) // 8), dtype=np.uint8)
open(d + "/noise.pbm", "wb").write(b"P4\n%d %d\n" % (nw, nh) + noise.tobytes())
PY
run() { # name megapixels command...
  name=$1; mp=$2; shift 2
  /usr/bin/time -f "%e %M" -o "$D/time" "$@" >/dev/null
  set -- $(cat "$D/time")
  awk -v n="$name" -v mp="$mp" -v s="$1" -v kb="$2" \
    'BEGIN { printf "%-28s %7.2f s %8.1f MP/s %8.1f MiB peak\n", n, s, (s > 0 ? mp / s : 0), kb / 1024 }'
}
run "lumaric eps 8000x8000" 64 "$B/lumaric" -o "$D/o.eps" "$D/big.pbm"
run "lumaric svg 8000x8000" 64 "$B/lumaric" -s -o "$D/o.svg" "$D/big.pbm"
run "lumaric svg noise 1200dpi" 134.64 "$B/lumaric" -s -o "$D/o.svg" "$D/noise.pbm"
run "lumaric pdf 8000x8000" 64 "$B/lumaric" -b pdf -o "$D/o.pdf" "$D/big.pbm"
run "lumaric pgm 8000x8000" 64 "$B/lumaric" -g -o "$D/o.pgm" "$D/big.pbm"
# the middle 1024 x 1024 of the image scaled 8 times: the cost follows the
# canvas and the curves, not the 64000 x 64000 placed image
run "lumaric pgm x8 1024 crop" 64 "$B/lumaric" -g -x 8 -L -31488 -R -31488 -T -31488 -B -31488 \
  -o "$D/o2.pgm" "$D/big.pbm"
run "greyfold 4000x4000 -s2" 16 "$B/greyfold" -o "$D/o.pbm" "$D/big.pgm"
run "greyfold 4000x4000 -s1 -b8" 16 "$B/greyfold" -s 1 -b 8 -o "$D/o2.pbm" "$D/big.pgm"
