#!/bin/sh
# Builds the tracer and traces the bundled sample into examples/sample.svg.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --build
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARIC_TESTS=OFF
cmake --build build-demo --target lumaric greyfold
./build-demo/lumaric -s examples/sample.pbm -o examples/sample.svg
echo "wrote examples/sample.svg"
