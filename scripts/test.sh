#!/bin/sh
# Installs what the tests need, builds, and runs every test: the full suite
# on the default build (the install test among it), the unit and CLI tests
# under ASan and UBSan, a clang build with warnings as errors, the format
# check of every source, and each fuzz target for 30 s on its seeds.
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
