#!/bin/sh
# Installs what the tests need, builds, and runs every test: the full suite
# on the default build (gcc, warnings as errors; the install test among it),
# the unit and CLI tests under ASan and UBSan, the threaded tests under
# ThreadSanitizer, the full suite on a clang build with warnings as errors,
# the format check of every source, each fuzz target for 30 s on its seeds,
# and the WebAssembly build with its Node and browser tests against the
# default build's program.  It refuses to run with GOLDEN_UPDATE set, which
# would rewrite the golden outputs instead of comparing them.
set -e
cd "$(dirname "$0")/.."
if [ -n "${GOLDEN_UPDATE+set}" ]; then
  echo "GOLDEN_UPDATE is set: the golden tests would rewrite what they check; unset it" >&2
  exit 1
fi
./scripts/install-deps.sh
cmake --preset default -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build --preset default
ctest --preset default -j8
cmake --preset asan -G Ninja
cmake --build --preset asan
ctest --preset asan -j8
cmake --preset tsan -G Ninja
cmake --build --preset tsan --target lumaric test_convert_threads test_convert_reads test_threads test_threads_cli
ctest --preset tsan -j4
cmake --preset clang -G Ninja
cmake --build --preset clang
ctest --preset clang -j8
git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | xargs clang-format --dry-run --Werror
./scripts/fuzz.sh 30 -seed=1
./scripts/build-wasm.sh
(cd tests/web && npm install --no-audit --no-fund --loglevel=error)
LUMARIC=build/lumaric node --test tests/js/ tests/web/
