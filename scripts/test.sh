#!/usr/bin/env bash
# Builds and runs every test of plyswap: unit and end-to-end tests on a plain
# build, unit tests under AddressSanitizer+UBSan and under ThreadSanitizer,
# and every fuzz target for a while. Goes through all stages whatever fails,
# prints a summary and exits non-zero when anything failed.
#
#   PLYSWAP_FUZZ_SECONDS  time for each fuzz target (default 30)
# The stages are functions called through stage(), out of shellcheck's sight.
# shellcheck disable=SC2317
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

jobs=$(nproc)
fuzz_seconds=${PLYSWAP_FUZZ_SECONDS:-30}
summary=()
any_failed=0
passed=0   # ctest tests and fuzz targets
failed=0   # the same, plus failed set-up and build steps

section() { printf '\n===== %s =====\n' "$*"; }

# stage NAME COMMAND...: runs a stage, times it and records the result.
stage() {
  local name=$1 start=$SECONDS result=ok
  shift
  section "$name"
  if ! "$@"; then
    result=FAILED
    any_failed=1
  fi
  summary+=("$(printf '%-32s %-7s %5d s' "$name" "$result" $((SECONDS - start)))")
  [[ $result == ok ]]
}

# A step that is not itself a test counts as one failure when it fails.
step() {
  "$@" && return 0
  failed=$((failed + 1))
  return 1
}

# run_ctest DIR ARGS...: ctest with its results added to the totals; a
# caller may set ctest_prefix to a command that runs ctest.
ctest_prefix=()
run_ctest() {
  local dir=$1 log
  shift
  log=$(mktemp)
  "${ctest_prefix[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local counts
  counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  rm -f "$log"
  if [[ -n $counts ]]; then
    local bad total
    read -r bad _ _ _ _ total <<<"$counts"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    failed=$((failed + 1))  # ctest ran nothing or died
  fi
  return "$rc"
}

build_tree() {  # build_tree DIR CMAKE-ARGS...
  local dir=$1
  shift
  step cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" &&
    step cmake --build "$dir" -j "$jobs"
}

# --- the X display for the end-to-end tests ---------------------------------
xvfb_pid=
xvfb_dir=
stop_xvfb() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    unset DISPLAY
  fi
  [[ -n $xvfb_dir ]] && rm -rf "$xvfb_dir"
}
trap stop_xvfb EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_xvfb() {
  if [[ -n ${DISPLAY:-} ]]; then
    echo "using the display $DISPLAY"
    return 0
  fi
  xvfb_dir=$(mktemp -d)
  # -displayfd: Xvfb picks a free display number and writes it once it listens.
  # -r: no key repeat, so a key held a moment long on a busy machine is typed once.
  # -noreset: no server reset each time the last client leaves (between tests).
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -r -noreset \
    3>"$xvfb_dir/display" >"$xvfb_dir/log" 2>&1 &
  xvfb_pid=$!
  local i
  for ((i = 0; i < 150; i++)); do
    [[ -s $xvfb_dir/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s $xvfb_dir/display ]]; then
    echo "Xvfb did not start:"
    cat "$xvfb_dir/log"
    return 1
  fi
  DISPLAY=":$(head -n1 "$xvfb_dir/display")"
  export DISPLAY
  for ((i = 0; i < 150; i++)); do
    if xdpyinfo >/dev/null 2>&1; then
      echo "started Xvfb on $DISPLAY"
      return 0
    fi
    sleep 0.1
  done
  echo "Xvfb on $DISPLAY does not answer"
  return 1
}

# --- stages ---------------------------------------------------------------------
install_stage() { step bash scripts/install-deps.sh --tests; }

plain_build() { build_tree build-test -DPLYSWAP_SANITIZE= -DPLYSWAP_FUZZ=OFF; }
plain_unit() { run_ctest build-test -LE e2e -j "$jobs"; }
plain_e2e() { step start_xvfb && run_ctest build-test -L e2e; }

asan_stage() {
  build_tree build-asan -DPLYSWAP_SANITIZE=address,undefined -DPLYSWAP_FUZZ=OFF || return 1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest build-asan -L unit -j "$jobs"
}

tsan_stage() {
  build_tree build-tsan -DPLYSWAP_SANITIZE=thread -DPLYSWAP_FUZZ=OFF || return 1
  # ThreadSanitizer cannot map its shadow memory under some kernels' address
  # randomisation; run without it where that can be switched off.
  local ctest_prefix=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    ctest_prefix=(setarch "$(uname -m)" -R)
  fi
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L unit -j "$jobs"
}

fuzz_stage() {
  CC=clang CXX=clang++ build_tree build-fuzz -DPLYSWAP_FUZZ=ON \
    -DPLYSWAP_SANITIZE=address,undefined || return 1
  local targets=() target name rc=0
  mapfile -t targets < <(find build-fuzz/tests -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
  if [[ ${#targets[@]} -eq 0 ]]; then
    echo "no fuzz targets built"
    return 0
  fi
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    # New inputs go to a scratch folder; the checked-in corpus is only read.
    local work=build-fuzz/work/$name corpus=()
    mkdir -p "$work/new" "$work/artifacts"
    [[ -d tests/fuzz/corpus/$name ]] && corpus=("tests/fuzz/corpus/$name")
    echo "--- $name: ${fuzz_seconds} s"
    if "$target" -max_total_time="$fuzz_seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/new" "${corpus[@]}" >"$work/log" 2>&1; then
      passed=$((passed + 1))
      grep -E '^(stat::number_of_executed_units|Done )' "$work/log" || tail -n 2 "$work/log"
    else
      failed=$((failed + 1))
      rc=1
      echo "$name FAILED; the end of its log ($work/log):"
      tail -n 60 "$work/log"
      ls "$work/artifacts"
    fi
  done
  return "$rc"
}

started=$SECONDS
stage "install dependencies" install_stage
stage "plain build" plain_build
stage "unit tests (plain)" plain_unit
stage "end-to-end tests" plain_e2e
stop_xvfb
stage "address+undefined sanitizers" asan_stage
stage "thread sanitizer" tsan_stage
stage "fuzzing (${fuzz_seconds} s a target)" fuzz_stage

section "summary"
printf '%s\n' "${summary[@]}"
printf 'whole run: %d s\n' $((SECONDS - started))
if [[ $any_failed -ne 0 ]]; then
  echo "test.sh: FAILED"
else
  echo "test.sh: every stage passed"
fi
echo "total: $passed passed, $failed failed"
exit "$any_failed"
