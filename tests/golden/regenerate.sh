#!/bin/sh
# Rewrites every golden file in tests/golden/expected/ from the programs of a
# build (default: build/, the default preset), so that a deliberate change
# of output shows up as a diff to review.  Goldens whose row was removed from
# cases.txt are deleted.  Usage: tests/golden/regenerate.sh [BUILD_DIR]
set -e
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cmake --build "$build" --target test_golden
rm -f "$here"/expected/*
mkdir -p "$here/expected"
GOLDEN_UPDATE=1 "$build/tests/test_golden" --gtest_brief=1
git -C "$here" status --short -- expected
