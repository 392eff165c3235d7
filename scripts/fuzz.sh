#!/bin/sh
# Builds the fuzz configuration (clang, libFuzzer, ASan, UBSan) and runs every
# fuzz target for SECONDS (default 30) on a copy of its seed corpus, with the
# image dictionary; extra arguments go to libFuzzer (e.g. -jobs=2
# -workers=2).  FUZZ_TARGETS names the targets to run (default: all of
# them), e.g. FUZZ_TARGETS="fuzz_tiff_read fuzz_png_read".  Fails when a
# target finds a crash, a leak or a timeout; the input that did it is left
# in WORKDIR/<target>/.
set -e
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-30}
[ $# -gt 0 ] && shift
WORKDIR=${FUZZ_WORKDIR:-$(mktemp -d)}
cmake --preset fuzz -G Ninja >/dev/null
cmake --build --preset fuzz
status=0
for name in ${FUZZ_TARGETS:-$(cd build-fuzz/fuzz && ls -d fuzz_*)}; do
  target=build-fuzz/fuzz/$name
  mkdir -p "$WORKDIR/$name/corpus"
  cp fuzz/corpus/"$name"/* "$WORKDIR/$name/corpus/" 2>/dev/null || true
  if ! "$target" -dict=fuzz/images.dict -max_total_time="$SECONDS_PER_TARGET" \
      -rss_limit_mb=2048 -timeout=30 -detect_leaks=1 -print_final_stats=1 \
      -artifact_prefix="$WORKDIR/$name/" "$@" "$WORKDIR/$name/corpus" \
      >"$WORKDIR/$name/log" 2>&1; then
    echo "$name: failed, see $WORKDIR/$name/log"
    tail -n 40 "$WORKDIR/$name/log"
    status=1
  fi
  grep -E "^stat::number_of_executed_units|DONE" "$WORKDIR/$name/log" | tail -n 2 | sed "s/^/$name: /"
done
exit $status
