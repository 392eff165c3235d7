#!/bin/sh
# Installs the libraries as a user would and uses them from the installed
# tree: a shared build and a static build, each installed into a temporary
# prefix that is then moved elsewhere (the installed files must not name the
# prefix).  Checks: the C check of the tracing library and a C program of
# the conversion library (whose SVG must be the installed program's bytes),
# each built through pkg-config and through find_package; the shared
# libraries' exported symbols; the manual pages; and the Python module
# imported from the prefix.
# Only the libraries and the programs are built, so that this stays quick.
#
# Usage: install_test.sh SOURCE_DIR CMAKE C_COMPILER CXX_COMPILER
set -eu
src=$1 cmake=$2 cc=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
check_c=$src/tests/c/c_api_check.c
convert_c=$src/tests/c/convert_svg.c
sample=$src/examples/sample.pbm

fail() {
  echo "install test: $*" >&2
  exit 1
}

# Runs a command with its output in a log that is shown only on failure.
quiet() {
  "$@" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    fail "failed: $*"
  }
}

# install KIND SHARED: configure, build the libraries and programs, install
# the library, programs and documentation components, move the prefix.
install_tree() {
  build=$work/build-$1
  quiet "$cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS="$2" -DLUMARIC_TESTS=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
  quiet "$cmake" --build "$build" --target zedadivudo liblumaric lumaric greyfold -j "$jobs"
  for component in library programs documentation; do
    quiet "$cmake" --install "$build" --prefix "$work/prefix" --component "$component"
  done
  mv "$work/prefix" "$work/moved-$1"
}

# convert_same PREFIX PROGRAM: the conversion program's SVG of the sample is
# the installed tracer's.
convert_same() {
  "$1/bin/lumaric" -s <"$sample" >"$work/want.svg" || fail "lumaric -s failed"
  [ -s "$work/want.svg" ] || fail "lumaric -s wrote nothing"
  LD_LIBRARY_PATH="$1/lib" "$2" "$sample" >"$work/got.svg" || fail "$2 failed"
  cmp -s "$work/want.svg" "$work/got.svg" || fail "$2 does not write the bytes of lumaric -s"
}

# pkg_config_build PREFIX PACKAGE SOURCE OUTPUT [--static]: a C program built
# through pkg-config.
pkg_config_build() {
  prefix=$1 package=$2 source=$3 output=$4
  shift 4
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  flags=$(pkg-config --cflags "$@" "$package")
  libs=$(pkg-config --libs "$@" "$package")
  case "$flags $libs" in
  *"$prefix"*) ;;
  *) fail "pkg-config does not point into $prefix: $flags $libs" ;;
  esac
  # shellcheck disable=SC2086
  quiet "$cc" -std=c99 -Wall -Werror $flags "$source" $libs -o "$output"
}

# Both C programs through pkg-config with the given extra flag (--static or
# none).
pkg_config_check() {
  prefix=$1
  shift
  pkg_config_build "$prefix" zedadivudo "$check_c" "$work/check-pc" "$@"
  quiet env LD_LIBRARY_PATH="$prefix/lib" "$work/check-pc"
  pkg_config_build "$prefix" lumaric "$convert_c" "$work/convert-pc" "$@"
  convert_same "$prefix" "$work/convert-pc"
}

# The same programs as a CMake project using find_package.
find_package_check() {
  prefix=$1
  build=$work/consumer-$(basename "$prefix")
  quiet "$cmake" -S "$src/tests/install/find_package" -B "$build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCHECK_SOURCE="$check_c" \
    -DCONVERT_SOURCE="$convert_c"
  quiet "$cmake" --build "$build"
  quiet "$build/c_api_check"
  convert_same "$prefix" "$build/convert_svg"
}

# The names a header marks as exported, sorted.
api_names() {
  sed -n 's/^LUMARIC_API .*[ *]\(lumaric_[a-z_]*\)(.*/\1/p' "$@" | sort
}

# ---- shared library
install_tree shared ON
shared=$work/moved-shared
pkg_config_check "$shared"
readelf -d "$work/check-pc" | grep -q 'NEEDED.*libzedadivudo\.so\.1' ||
  fail "the pkg-config build does not use the shared library"
readelf -d "$work/convert-pc" | grep -q 'NEEDED.*liblumaric\.so\.1' ||
  fail "the pkg-config build does not use the shared conversion library"
find_package_check "$shared"

# Exactly the C API is exported, every name with its prefix.
exports=$(nm -D --defined-only "$shared/lib/libzedadivudo.so" | awk '{print $3}' | sort)
want="lumaric_centerline_param_default
lumaric_colour_param_init
lumaric_layers_free
lumaric_param_default
lumaric_param_free
lumaric_state_free
lumaric_trace
lumaric_trace_centerline
lumaric_trace_colour
lumaric_version"
[ "$exports" = "$want" ] || fail "exported symbols differ from the C API:
$exports"
# The conversion library exports its own functions and the engine's it
# holds, as the installed headers declare them.
exports=$(nm -D --defined-only "$shared/lib/liblumaric.so" | awk '{print $3}' | sort)
want=$(api_names "$shared/include/lumaric_convert.h" "$shared/include/zedadivudo.h" \
  "$shared/include/zedadivudo_colour.h")
[ -n "$want" ] || fail "no exported functions found in the installed headers"
[ "$exports" = "$want" ] || fail "liblumaric.so exports differ from the C API:
$exports"

# The manual pages format without a warning.
for page in lumaric greyfold; do
  man=$shared/share/man/man1/$page.1
  [ -f "$man" ] || fail "$man is not installed"
  warnings=$(groff -man -ww -z "$man" 2>&1) || fail "groff failed on $page.1"
  [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
done
for f in share/bash-completion/completions/lumaric share/bash-completion/completions/greyfold \
  share/doc/lumaric/LICENSE; do
  [ -f "$shared/$f" ] || fail "$f is not installed"
done

# ---- Python package: installed where the prefix's interpreter looks, so
# that it imports without PYTHONPATH: for /usr/local, Debian's
# lib/python3.X/dist-packages; for a virtual environment's prefix, its
# site-packages.  And pip install . builds it offline into a virtual
# environment.
cat >"$work/module.py" <<'PY'
import sys
import numpy as np
from PIL import Image
import lumaric
assert lumaric.__file__.startswith(sys.argv[1]), lumaric.__file__
assert lumaric.__version__ == sys.argv[2], lumaric.__version__
a = np.zeros((8, 8), bool)
a[2:6, 2:6] = True
out = lumaric.convert(a, backend="svg")
assert out.startswith(b"<?xml") and out.count(b"<path") == 1, out
assert lumaric.convert(Image.fromarray(np.where(a, 0, 255).astype(np.uint8)), backend="svg") == out
assert [p.area for p in lumaric.trace(a)] == [16]
assert "name" in lumaric.convert.__doc__ and "backend" in lumaric.convert.__doc__
import os
assert os.path.exists(os.path.join(os.path.dirname(lumaric.__file__), "__init__.pyi"))
PY
version=$("$shared/bin/lumaric" -v | sed -n 's/^lumaric //p')
# configured for /usr/local, installed into the moved prefix: the folder is
# the one Debian's python3 searches under /usr/local
quiet "$cmake" --build "$work/build-shared" --target lumaric_python -j "$jobs"
quiet "$cmake" --install "$work/build-shared" --prefix "$shared" --component python
package=$(cd "$shared" && find . -path '*/lumaric/__init__.py' | sed 's|^\./||; s|/lumaric/__init__.py$||')
/usr/bin/python3 -c 'import site, sys; sys.exit(sys.argv[1] not in site.getsitepackages())' \
  "/usr/local/$package" || fail "$package is not where python3 looks under /usr/local"
quiet env PYTHONPATH="$shared/$package" /usr/bin/python3 "$work/module.py" "$shared/$package" \
  "$version"
venv=$work/venv
quiet /usr/bin/python3 -m venv --system-site-packages "$venv"
quiet "$cmake" -S "$src" -B "$work/build-shared" -DCMAKE_INSTALL_PREFIX="$venv" \
  -DPython3_EXECUTABLE="$venv/bin/python"
quiet "$cmake" --build "$work/build-shared" --target lumaric_python -j "$jobs"
for component in library python; do
  quiet "$cmake" --install "$work/build-shared" --component "$component"
done
quiet env -u PYTHONPATH "$venv/bin/python" "$work/module.py" "$venv/lib" "$version"

# pip, from a copy of the sources (the build writes beside them)
pipvenv=$work/pip-venv
quiet /usr/bin/python3 -m venv --system-site-packages "$pipvenv"
mkdir "$work/src"
tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./node_modules -cf - . |
  tar -C "$work/src" -xf -
quiet env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$pipvenv/bin/pip" install --no-build-isolation \
  --no-index "$work/src"
quiet env -u PYTHONPATH "$pipvenv/bin/python" "$work/module.py" "$pipvenv/lib" "$version"

# ---- static libraries: the C++ runtime and the image libraries come from
# Libs.private and Requires.private
install_tree static OFF
pkg_config_check "$work/moved-static" --static
for lib in libzedadivudo.a liblumaric.a; do
  ! nm "$work/moved-static/lib/$lib" | grep -q alloc_fail_hook ||
    fail "the installed $lib carries the test hook"
done
find_package_check "$work/moved-static"

echo "install test: shared and static installs of both libraries work from a moved prefix"
