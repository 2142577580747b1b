#!/usr/bin/env bash
# Converts a generated triangle-strip file of about 100 MB with the two passes
# and compares the time with a plain cp of the same file. Every byte costs a
# positioned read and a positioned write, so a large ratio is expected; the
# figure shows what that costs.
#
#   PLYSWAP_BENCH_MB     size of the file in MB (default 100)
#   PLYSWAP_BENCH_DIR    where the files go (default: a fresh folder in /tmp)
#   PLYSWAP_BUILD_DIR    build tree to use (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes=${PLYSWAP_BENCH_MB:-100}
build=${PLYSWAP_BUILD_DIR:-build-bench}
if [[ -n ${PLYSWAP_BENCH_DIR:-} ]]; then
  work=$PLYSWAP_BENCH_DIR
  trap 'rm -f "$work/in.ply" "$work/out.ply" "$work/copy.ply"' EXIT
else
  work=$(mktemp -d /tmp/plyswap-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_passes -j"$(nproc)" >/dev/null
bench="$build/tests/bench_passes"

"$bench" generate "$work/in.ply" "$megabytes"
size=$(stat -c %s "$work/in.ply")
rm -f "$work/out.ply" "$work/copy.ply"

convert_seconds=$("$bench" convert "$work/in.ply" "$work/out.ply")
# A little-endian line 2 becomes the 3 bytes shorter big-endian one.
if [[ $(stat -c %s "$work/out.ply") -ne $((size - 3)) ]]; then
  echo "the conversion wrote $(stat -c %s "$work/out.ply") bytes, expected $((size - 3))" >&2
  exit 1
fi

# Neither side forces its bytes to the disk.
start=$(date +%s.%N)
cp "$work/in.ply" "$work/copy.ply"
end=$(date +%s.%N)
cp_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')

printf 'file:        %d bytes in %s\n' "$size" "$work"
printf 'conversion:  %.3f s\n' "$convert_seconds"
printf 'cp:          %.3f s\n' "$cp_seconds"
awk -v c="$convert_seconds" -v p="$cp_seconds" 'BEGIN { printf "ratio:       %.1f\n", c / p }'
