#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan + UBSan) and runs each fuzz target for a while.
# Usage: scripts/fuzz.sh [seconds] [target...]     (or FUZZ_SECONDS=600 scripts/fuzz.sh)
# Seconds per target default to 30; with no target names every target runs; FUZZ_PARALLEL=n
# runs n targets at once. Each run starts from fuzz/corpus/<target>/ (with fuzz/dict/<target>.dict
# as its dictionary) and keeps what it learns in $FUZZ_WORK/corpus/<target>/ (FUZZ_WORK defaults
# to build/fuzz; CI points it at a temporary folder); the committed seeds are never written. A
# crash, leak, hang or sanitizer report stops that target and leaves the input in
# $FUZZ_WORK/artifacts/<target>/ and its log in $FUZZ_WORK/<target>.log; the script then exits
# non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
jobs="${FUZZ_BUILD_JOBS:-8}"
work="${FUZZ_WORK:-build/fuzz}"

./scripts/install-deps.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

bin=build/fuzz/fuzz
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen

# One target; its status is its exit code.
run_one() {
  local t=$1 corpus=$work/corpus/$1 artifacts=$work/artifacts/$1 log=$work/$1.log
  if [[ ! -x "$bin/$t" ]]; then
    echo "fuzz: no target $t" >&2
    return 1
  fi
  mkdir -p "$corpus" "$artifacts"
  local dict=()
  [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
  if "$bin/$t" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$t" \
      >"$log" 2>&1; then
    echo "fuzz: $t ok after ${seconds}s:" \
      "$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs"
  else
    echo "fuzz: $t FAILED; see $log and $artifacts/" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

# FUZZ_PARALLEL targets at once (default 1).
parallel="${FUZZ_PARALLEL:-1}"
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $parallel at a time"
failed=()
declare -A running=()
for t in "${targets[@]}"; do
  while [[ ${#running[@]} -ge $parallel ]]; do
    for pid in "${!running[@]}"; do
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" || failed+=("${running[$pid]}")
        unset "running[$pid]"
      fi
    done
    [[ ${#running[@]} -ge $parallel ]] && sleep 1
  done
  run_one "$t" &
  running[$!]=$t
done
for pid in "${!running[@]}"; do
  wait "$pid" || failed+=("${running[$pid]}")
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s without a finding"
