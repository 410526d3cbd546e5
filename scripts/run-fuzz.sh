#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a
# bounded time, starting from its seeds in fuzz/corpus/<name>/ (the target without "_fuzz").
#   scripts/run-fuzz.sh [SECONDS_PER_TARGET (default 60)] [TARGET...]
# Findings are written to build-fuzz/findings/; the run fails when a target
# crashes or leaks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"

TAMSK_EXTRA_PACKAGES="clang libclang-rt-14-dev" CC=clang CXX=clang++ \
  "$root/scripts/setup.sh" "$build" -DTAMSK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p "$build/findings"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  dict=()
  [ -f "$root/fuzz/${t%_fuzz}.dict" ] && dict=(-dict="$root/fuzz/${t%_fuzz}.dict")
  echo "== $t for ${seconds}s"
  "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "${dict[@]}" "$corpus" "$root/fuzz/corpus/${t%_fuzz}"
done
