#!/usr/bin/env bash
# Each shared library exports exactly the names its list in the tree gives
# (cmake/exports/FILE.txt): nothing of its internals, no instance of the
# standard library's templates, and nothing the list promises missing.
#   exports_test.sh EXPORTS_DIR LIBRARY...
set -euo pipefail
lists="$1"
shift
status=0
for lib in "$@"; do
  name="$(basename "$lib")"
  # The soname's file (libtamsk-host.so.2), not the fully versioned one.
  soname="$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')"
  list="$lists/${soname:-$name}.txt"
  [ -f "$list" ] || { echo "$name: no list $list"; status=1; continue; }
  # "ADDRESS TYPE NAME@@VERSION"; the version node itself is type A.
  got="$(nm -D --defined-only -C "$lib" | awk '$2 != "A"' | sed -E 's/^[0-9a-f]+ . //; s/@@?[A-Z0-9_]+$//' | sort -u)"
  want="$(grep -v -e '^#' -e '^$' "$list" | sort -u)"
  if [ "$got" != "$want" ]; then
    echo "$name exports other names than $list:"
    diff <(echo "$want") <(echo "$got") | sed -n 's/^> /  not listed: /p; s/^< /  missing:    /p'
    status=1
  else
    echo "$name: $(wc -l <<<"$got") names, as listed"
  fi
done
exit $status
