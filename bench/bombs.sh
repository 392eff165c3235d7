#!/bin/sh
# Peak memory and time of both programs on the bomb corpus
# (scripts/make_bombs.py): one line per run with its exit status, wall time
# and peak resident memory (/usr/bin/time -v).
#   bench/bombs.sh [BUILD_DIR] [SIDE]    (default: build, 50000)
set -e
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
SIDE=${2:-50000}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
/usr/bin/python3 scripts/make_bombs.py "$DIR" "$SIDE"
run() {
  label=$1
  shift
  /usr/bin/time -v -o "$DIR/time" "$@" >/dev/null 2>"$DIR/err" || true
  printf '%-44s exit %s  %s  %6d MB  %s\n' "$label" \
    "$(sed -n 's/.*Exit status: //p' "$DIR/time")" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$DIR/time")" \
    $(($(sed -n 's/.*Maximum resident set size (kbytes): //p' "$DIR/time") / 1024)) \
    "$(head -c 100 "$DIR/err" | head -n 1)"
}
L=$BUILD/lumaric
G=$BUILD/greyfold
cd "$DIR"
run "progressive JPEG 40000, --max-pixels 1000" "$L" --max-pixels 1000 jpeg-progressive-40000.jpg
run "interlaced RGB PNG, -s" "$L" -s png-interlaced-rgb.png
run "RGB PNG, -s" "$L" -s png-rgb.png
run "RGB PNG, --colors 4" "$L" --colors 4 -s png-rgb.png
run "Deflate RGB TIFF, shared strips, -s" "$L" -s tiff-deflate-rgb-strips.tif
run "Deflate RGB TIFF, planar, -s" "$L" -s tiff-deflate-rgb-planar.tif
run "Deflate RGB TIFF, tiled, -s" "$L" -s tiff-deflate-rgb-tiles.tif
run "Deflate RGB TIFF, one strip a plane, -s" "$L" -s tiff-deflate-rgb-planar-1-strip.tif
run "Deflate RGB TIFF, turned, -s" "$L" -s tiff-deflate-rgb-turned.tif
run "G4 TIFF, turned, -s" "$L" -s tiff-g4-turned.tif
run "G4 TIFF 50000, -s" "$L" -s tiff-g4.tif
run "G4 TIFF 50000, -b pgm" "$L" -b pgm tiff-g4.tif
run "G4 TIFF 50000, greyfold" "$G" tiff-g4.tif
run "dense noise PBM, -s" "$L" -s pbm-noise.pbm
