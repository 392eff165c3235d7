#!/bin/sh
# Builds the WebAssembly module when it is missing and serves the web page on
# http://127.0.0.1:8080/web/ (or the port given), cross-origin isolated.
set -e
cd "$(dirname "$0")/.."
[ -f js/dist/lumaric.wasm ] && [ -f js/dist/lumaric-mt.wasm ] || ./scripts/build-wasm.sh
exec node scripts/serve-web.mjs "${1:-8080}"
