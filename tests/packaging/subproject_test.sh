#!/usr/bin/env bash
# Configures a project that takes this one in, once by add_subdirectory and
# once by FetchContent; the host example is then built inside it.
#   subproject_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src="$1"
work="$2"
mkdir -p "$work"
for how in subdirectory fetch; do
  rm -rf "$work/$how"
  echo "== $how"
  cmake -S "$src/tests/packaging/subproject" -B "$work/$how" -DTAMSK_DIR="$src" -DHOW="$how" >"$work/$how.log" 2>&1 ||
    { cat "$work/$how.log"; exit 1; }
done
# One of them builds the host example against the sub-project's library.
cmake --build "$work/subdirectory" --target user_host -j6 >"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log"; exit 1; }
echo "sub-project configured and built"
