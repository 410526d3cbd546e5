#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs them side
# by side for a bounded time, each starting from its seeds in
# fuzz/corpus/<name>/ (the target's name without "_fuzz").
#   scripts/run-fuzz.sh [SECONDS_PER_TARGET (default 60)] [TARGET...]
# TAMSK_FUZZ_JOBS caps how many run at once (default: all of them).
# Each target's output goes to build-fuzz/logs/<target>.log, what it finds
# to build-fuzz/findings/. The run fails when a target crashes, leaks or
# hangs; the log then shows the end of that target's output, every
# reproducer in base64 and the command that replays it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"

CC=clang CXX=clang++ "$root/scripts/setup.sh" "$build" -DTAMSK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
jobs="${TAMSK_FUZZ_JOBS:-${#targets[@]}}"
mkdir -p "$build/findings" "$build/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

run_one() {
  local t="$1" seeds="$root/fuzz/corpus/${1%_fuzz}" dict=()
  local corpus="$build/corpus/$t"
  mkdir -p "$corpus" "$seeds"
  if [ -f "$root/fuzz/${t%_fuzz}.dict" ]; then dict=(-dict="$root/fuzz/${t%_fuzz}.dict")
  elif [ -f "$root/fuzz/common.dict" ]; then dict=(-dict="$root/fuzz/common.dict"); fi
  rm -f "$build/findings/$t-"*
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "${dict[@]}" "$corpus" "$seeds" \
    >"$build/logs/$t.log" 2>&1
}

# Each target leaves its exit status in a file. The shell's own record of a
# finished background job is no help here: it is dropped once the job's pid
# is handed to a later child (the throttle below forks every second, and a
# busy machine soon wraps the pid range), so `wait PID` may then find no
# such child and fail a clean target.
run_logged() {
  local t="$1" rc=0
  run_one "$t" || rc=$?
  echo "$rc" >"$build/logs/$t.status"
}

echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
status=0
for t in "${targets[@]}"; do rm -f "$build/logs/$t.status"; done
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do sleep 1; done
  run_logged "$t" &
done
wait
for t in "${targets[@]}"; do
  rc="$(cat "$build/logs/$t.status" 2>/dev/null || echo missing)"
  if [ "$rc" = 0 ]; then result=ok; else result=FAILED; status=1; fi
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -n 1)"
  printf '%-24s %-7s %s executions\n' "$t" "$result" "${execs:-?}"
  if [ "$result" = FAILED ]; then
    tail -n 60 "$build/logs/$t.log" | sed "s/^/  $t| /"
    for f in "$build/findings/$t-"*; do
      [ -f "$f" ] || continue
      echo "  $t| reproducer $f (replay: $build/fuzz/$t $f), base64:"
      base64 -w 76 "$f" | sed "s/^/  $t|   /"
    done
  fi
done
exit "$status"
