#!/bin/sh
# Installs what the tests need, builds, and runs every test: the full suite
# on the default build, then the unit and CLI tests under ASan and UBSan.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default -G Ninja
cmake --build --preset default
ctest --preset default -j2
cmake --preset asan -G Ninja
cmake --build --preset asan
ctest --preset asan -j2
