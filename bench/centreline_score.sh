#!/bin/sh
# Scores centreline tracing on the line art of the measuring tools' strokes
# script: every case and width, traced with --centerline to GeoJSON and
# scored by centreline-fidelity against its exact centrelines.
# Usage: bench/centreline_score.sh LUMARIC TOOLS_DIR WORK_DIR [strokes options]
set -e
lumaric=$1 tools=$2 work=$3
shift 3
mkdir -p "$work"
[ -f "$work/cases.tsv" ] || "$tools/strokes" "$work" "$@" >/dev/null
printf '%-16s %7s %7s %8s %8s %7s %7s %9s\n' case strokes truth mean_dev p95_dev recall precis svg_ratio
for pbm in "$work"/*.pbm; do
  name=$(basename "$pbm" .pbm)
  "$lumaric" --centerline -b geojson "$pbm" -o "$work/$name.cl.json"
  "$lumaric" --centerline -b svg "$pbm" -o "$work/$name.cl.svg"
  "$lumaric" -b svg "$pbm" -o "$work/$name.outline.svg"
  ratio=$(awk -v a="$(wc -c <"$work/$name.cl.svg")" -v b="$(wc -c <"$work/$name.outline.svg")" \
    'BEGIN { printf "%.3f", a / b }')
  "$tools/centreline-fidelity" "$work/$name.truth.json" "$work/$name.cl.json" |
    awk -v n="$name" -v r="$ratio" '{
      for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "%-16s %7s %7s %8s %8s %7s %7s %9s\n", n, v["strokes"], v["truth_strokes"],
        v["mean_dev"], v["p95_dev"], v["recall"], v["precision"], r }'
done
