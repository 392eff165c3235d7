#!/bin/sh
# Installs what the tests need, builds, and runs every test: the full suite
# on the default build (the install test among it), the unit and CLI tests
# under ASan and UBSan, a clang build with warnings as errors, the format
# check of every source, each fuzz target for 30 s on its seeds, and the
# WebAssembly build with its Node and browser tests against the default
# build's program.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default -G Ninja
cmake --build --preset default
ctest --preset default -j2
cmake --preset asan -G Ninja
cmake --build --preset asan
ctest --preset asan -j2
cmake --preset clang -G Ninja
cmake --build --preset clang
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
./scripts/fuzz.sh 30 -seed=1
./scripts/build-wasm.sh
(cd tests/web && npm install --no-audit --no-fund --loglevel=error)
LUMARIC=build/lumaric node --test tests/js/ tests/web/
