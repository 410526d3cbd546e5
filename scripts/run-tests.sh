#!/usr/bin/env bash
# Sets everything up, then builds and runs every test: the whole suite
# (unit and integration) under AddressSanitizer + UndefinedBehaviorSanitizer,
# the unit tests under ThreadSanitizer, then the whole suite in the plain
# build, then about a minute of fuzzing. Fails when any of them fails; ends
# with ctest's summary of the whole suite and the fuzz targets' executions.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
status=0

"$root/scripts/setup.sh" "$root/build" || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The network and file paths live in the integration tests, so those run
# under AddressSanitizer too; ThreadSanitizer takes the unit tests, which
# hold the threaded cases. One X11 test abandons the Xlib state of a server
# that went away, by design; the leak checker would report what Xlib keeps.
for san in asan tsan; do
  opt="-DTAMSK_ASAN=ON"
  selection=(-E 'X11Test\.LosingTheServerLeavesTheProcessRunning')
  what="all tests"
  if [ "$san" = tsan ]; then
    opt="-DTAMSK_TSAN=ON"
    selection=(-L unit)
    what="unit tests"
  fi
  echo "== $what under $san"
  if "$root/scripts/setup.sh" "$root/build-$san" "$opt" -DCMAKE_BUILD_TYPE=Debug; then
    log="$root/build-$san/tests.log"
    if ! (cd "$root/build-$san" && ctest "${selection[@]}" -j"$jobs" --output-on-failure >"$log" 2>&1); then
      status=1
      grep -v "^ *[0-9]*/[0-9]* Test *#[0-9]*:.*Passed" "$log" | tail -n 200
    fi
    grep "tests passed" "$log" || true
  else
    echo "== $san build failed"
    status=1
  fi
done

echo "== whole suite"
(cd "$root/build" && ctest -j"$jobs" --output-on-failure) || status=1

# Every fuzz target side by side for about a minute; a crash prints its
# reproducer here.
"$root/scripts/run-fuzz.sh" 60 || status=1
if [ "$status" != 0 ]; then
  echo "tests failed (see above)"
fi
exit "$status"
