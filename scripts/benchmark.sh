#!/usr/bin/env bash
# How long a conversion takes against a plain copy of the same file, in one
# run (the machine may be shared and noisy: the ratio holds, a time alone
# does not).
#
#   scripts/benchmark.sh [MEGABYTES]     (default 200)
#
# 1. The tool's own passes (tests/bench/bench_passes) against cp, each run
#    writing a new file, interleaved, PLYSWAP_BENCH_RUNS times each; the
#    output is checked by converting it back.
# 2. The same through the window (tests/bench/bench_window): from the Return
#    after the output name to "Press any key to continue", less what the
#    same steps take on a tiny file, against cp. Needs an X display: DISPLAY,
#    or Xvfb, which it then starts. PLYSWAP_BENCH_WINDOW=0 skips it.
#
#   PLYSWAP_BENCH_RUNS   runs of each (default 5)
#   PLYSWAP_BENCH_DIR    where the files go (default: a fresh folder in /tmp)
#   PLYSWAP_BUILD_DIR    build tree to use (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes=${1:-200}
runs=${PLYSWAP_BENCH_RUNS:-5}
build=${PLYSWAP_BUILD_DIR:-build-bench}
if [[ -n ${PLYSWAP_BENCH_DIR:-} ]]; then
  work=$PLYSWAP_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/plyswap-bench-XXXXXX)
fi
xvfb_pid=
cleanup() {
  rm -f "$work"/{in,out,back,copy}.ply
  [[ -z ${PLYSWAP_BENCH_DIR:-} ]] && rm -rf "$work"
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT

# The window's measure drives the tool as the end-to-end tests do.
bash scripts/install-deps.sh --tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_passes bench_window plyswap -j"$(nproc)" >/dev/null
bench="$build/tests/bench_passes"

now() { date +%s%N; }
# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

"$bench" generate "$work/in.ply" "$megabytes"
size=$(stat -c %s "$work/in.ply")
printf 'file:        %d bytes, a triangle-strip file (%s)\n' "$size" "$work/in.ply"

# --- 1. the passes against cp ----------------------------------------------
convert_times=() copy_times=() peak=0
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/out.ply" "$work/copy.ply"
  start=$(now)
  kib=$("$bench" convert "$work/in.ply" "$work/out.ply")
  end=$(now)
  convert_times+=($((end - start)))
  ((kib > peak)) && peak=$kib
  start=$(now)
  cp "$work/in.ply" "$work/copy.ply"
  end=$(now)
  copy_times+=($((end - start)))
done

# Converting the output back must give the input again, byte for byte.
"$bench" convert "$work/out.ply" "$work/back.ply" >/dev/null
if ! cmp -s "$work/in.ply" "$work/back.ply"; then
  echo "converting the output back did not give the input" >&2
  exit 1
fi
rm -f "$work/back.ply" "$work/copy.ply"  # out.ply stays: the window's output must equal it

convert_ns=$(printf '%s\n' "${convert_times[@]}" | median)
copy_ns=$(printf '%s\n' "${copy_times[@]}" | median)
echo
echo "the passes against cp, $runs runs each, interleaved (medians):"
awk -v c="$convert_ns" -v p="$copy_ns" -v k="$peak" -v s="$size" 'BEGIN {
  printf "  conversion:   %.3f s  (%.0f MB/s)\n", c / 1e9, s / (c / 1e9) / 1e6
  printf "  cp:           %.3f s\n", p / 1e9
  printf "  ratio:        %.2f\n", c / p
  printf "  peak memory:  %.1f MiB (the conversion process)\n", k / 1024
}'

# --- 2. through the window ---------------------------------------------------
if [[ ${PLYSWAP_BENCH_WINDOW:-1} == 0 ]]; then
  exit 0
fi
if [[ -z ${DISPLAY:-} ]]; then
  if ! command -v Xvfb >/dev/null; then
    echo "no X display and no Xvfb: the window measure is skipped"
    exit 0
  fi
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -r -noreset 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$work/display")"
fi
echo
"$build/tests/bench_window" "$work/in.ply" "$work/out.ply" "$runs"
