#!/bin/sh
# Builds the conversion library for WebAssembly, as the ES modules of the
# JavaScript package (js/dist): lumaric.mjs on one thread, lumaric-mt.mjs
# with a pool of worker threads (for Node and cross-origin isolated pages).
#
# It installs emscripten when missing, takes zlib, libpng, libjpeg-turbo,
# libtiff and libdeflate from Debian's source packages (adding a deb-src entry for the
# system's own suites when there is none) and builds them for wasm into
# <build dir>/deps, once; then it builds the project's CMake target
# lumaric_wasm with emscripten's toolchain.  Nothing else is downloaded:
# emscripten's ports are never used.
#
#   scripts/build-wasm.sh [build dir]     (default: build-wasm)
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$(mkdir -p "${1:-build-wasm}" && cd "${1:-build-wasm}" && pwd)
JOBS=${JOBS:-8}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

./scripts/install-deps.sh --wasm

# emscripten's linker runs acorn, one of Debian's Node modules.
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export NODE_PATH
# Keep emscripten's cache (its system libraries) in the build directory.
EM_CACHE="$BUILD/emcache"
export EM_CACHE
if [ ! -d "$EM_CACHE" ]; then
  cp -r /usr/share/emscripten/cache "$EM_CACHE" 2>/dev/null || mkdir -p "$EM_CACHE"
fi

# ---- the image libraries' sources, from Debian ----
SRC="$BUILD/deps/src"
SOURCES="zlib libpng1.6 libjpeg-turbo tiff libdeflate"
# The source packages not fetched yet (a build folder may hold older ones).
missing=""
for s in $SOURCES; do
  ls -d "$SRC/$s"-*/ >/dev/null 2>&1 || missing="$missing $s"
done
if [ -n "$missing" ]; then
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # A deb-src entry for every deb entry, same places and suites.
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
        $SUDO tee /etc/apt/sources.list.d/lumaric-deb-src.list >/dev/null
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      grep -q '^URIs:.*debian' "$f" || continue
      sed 's/^Types: deb$/Types: deb-src/' "$f" |
        $SUDO tee "/etc/apt/sources.list.d/lumaric-src-$(basename "$f")" >/dev/null
    done
    $SUDO apt-get update -q
  fi
  mkdir -p "$SRC"
  (cd "$SRC" && apt-get source -q $missing)
fi
srcdir() { ls -d "$SRC/$1"-*/ | head -n 1; }

# ---- the image libraries for wasm, one prefix per variant ----
# $1: variant (st or mt), $2: compile flags.
build_deps() {
  prefix="$BUILD/deps/$1"
  [ -f "$prefix/.done" ] && return 0
  rm -rf "$prefix" "$BUILD/deps/work-$1"
  work="$BUILD/deps/work-$1"
  mkdir -p "$work"
  # CMake's type size checks cannot read emscripten's output: the sizes of
  # wasm32 are given.
  common="-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_C_FLAGS=$2
    -DCMAKE_FIND_ROOT_PATH=$prefix -DBUILD_SHARED_LIBS=OFF"
  cp -r "$(srcdir zlib)" "$work/zlib"
  (cd "$work/zlib" && CFLAGS="-O2 $2" emconfigure ./configure --static --prefix="$prefix" &&
    emmake make -j"$JOBS" install) >/dev/null
  emcmake cmake -S "$(srcdir libpng1.6)" -B "$work/png" $common -DPNG_SHARED=OFF \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF >/dev/null
  cmake --build "$work/png" -j"$JOBS" --target install >/dev/null
  emcmake cmake -S "$(srcdir libjpeg-turbo)" -B "$work/jpeg" $common -DENABLE_SHARED=OFF \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4 >/dev/null
  cmake --build "$work/jpeg" -j"$JOBS" --target install >/dev/null
  emcmake cmake -S "$(srcdir tiff)" -B "$work/tiff" $common -Dtiff-tools=OFF \
    -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON \
    -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
    -Dlibdeflate=OFF -Dpixarlog=OFF -DHAVE_SIZEOF_SIZE_T=TRUE -DSIZEOF_SIZE_T=4 >/dev/null
  cmake --build "$work/tiff" -j"$JOBS" --target install >/dev/null
  touch "$prefix/.done"
}

# libdeflate (the fast compression) has a plain Makefile: its static
# library, header and pkg-config file only.
build_deflate() {
  prefix="$BUILD/deps/$1"
  [ -f "$prefix/.deflate-done" ] && return 0
  work="$BUILD/deps/work-$1/deflate"
  rm -rf "$work"
  cp -r "$(srcdir libdeflate)" "$work"
  (cd "$work" && emmake make -j"$JOBS" CFLAGS="-O2 $2" DISABLE_SHARED=1 libdeflate.a &&
    install -d "$prefix/lib/pkgconfig" "$prefix/include" &&
    install -m644 libdeflate.a "$prefix/lib" && install -m644 libdeflate.h "$prefix/include" &&
    sed -e "s|@PREFIX@|$prefix|" -e "s|@LIBDIR@|$prefix/lib|" -e "s|@INCDIR@|$prefix/include|" \
      -e "s|@VERSION@|1.14|" libdeflate.pc.in >"$prefix/lib/pkgconfig/libdeflate.pc") >/dev/null
  touch "$prefix/.deflate-done"
}

# ---- the conversion library ----
# With C++ exceptions: failures unwind to the library's boundary.
# $1: variant, $2: compile flags, $3: CMake arguments of the variant.
build_lumaric() {
  prefix="$BUILD/deps/$1"
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" emcmake cmake -S "$ROOT" -B "$BUILD/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2 -fexceptions" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DLUMARIC_TESTS=OFF -DLUMARIC_PYTHON=OFF -DLUMARIC_WASM_OUTPUT="$ROOT/js/dist" $3 >/dev/null
  cmake --build "$BUILD/$1" -j"$JOBS" --target lumaric_wasm $4
}

build_deps st ""
build_deps mt "-pthread"
build_deflate st ""
build_deflate mt "-pthread"
build_lumaric st "" "" lumaric_wasm_cli
build_lumaric mt "-pthread" "-DLUMARIC_WASM_THREADS=ON"
ls -l "$ROOT"/js/dist/*.wasm
