#!/bin/sh
# Installs the Debian packages that building and testing need, when missing;
# with --build only those that building the programs and the library needs,
# with --wasm those that building for WebAssembly needs.
set -e
BUILD_PKGS="build-essential cmake ninja-build pkgconf zlib1g-dev libdeflate-dev libpng-dev
libjpeg62-turbo-dev libtiff-dev libgeos-dev pybind11-dev python3-dev"
TEST_PKGS="libgtest-dev libgmock-dev libbenchmark-dev clang clang-format libclang-rt-14-dev python3
python3-numpy python3-pil python3-ezdxf python3-shapely gdal-bin python3-gdal ghostscript qpdf
poppler-utils librsvg2-bin libxml2-utils netpbm fig2dev time groff-base
imagemagick libtiff-tools python3-distributed python3-venv python3-pip python3-setuptools
python3-wheel"
# The WebAssembly build (emscripten, and dpkg-dev for the image libraries'
# source packages) and the browser tests (chromium).
WASM_PKGS="emscripten dpkg-dev chromium"
case "$1" in
--build) PKGS="$BUILD_PKGS" ;;
--wasm) PKGS="$BUILD_PKGS $WASM_PKGS" ;;
"") PKGS="$BUILD_PKGS $TEST_PKGS $WASM_PKGS" ;;
*)
  echo "usage: $0 [--build | --wasm]" >&2
  exit 1
  ;;
esac
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Node.js and npm, for the JavaScript package and its tests, unless a Node
# is there already.
[ "$PKGS" != "$BUILD_PKGS" ] && ! command -v npm >/dev/null && missing="$missing nodejs npm"
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
