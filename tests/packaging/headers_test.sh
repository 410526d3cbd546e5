#!/usr/bin/env bash
# The installed headers in a host's own include orders: after and before
# <gtk/gtk.h>, <QtWidgets/QtWidgets> and <X11/Xlib.h>, as C++17 with
# -Wall -Wextra -Werror; and they leave the global scope alone (no TRUE,
# FALSE, BOOL or other generic names, as macros or otherwise).
#   headers_test.sh INCLUDE_DIR [CXX]
set -euo pipefail
inc="$1"
cxx="${2:-c++}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ours='#include <tamsk/host.h>
#include <tamsk/interfaces.h>
#include <tamsk/com.h>
#include <tamsk/window.h>
#include <tamsk/gdi.h>'
# A little of each header in use, so that their inline parts are compiled.
use='int UseTamsk() {
    tamsk::BOOL b = 0;
    tamsk::RECT r{};
    tamsk::BSTR s = tamsk::Utf8ToBstr("x");
    tamsk::SysFreeString(s);
    return b + r.left + (tamsk::SUCCEEDED(tamsk::S_OK) ? 0 : 1) + static_cast<int>(tamsk::RGB(1, 2, 3) & 0);
}'

compile() {  # what, flags, source
  local what="$1" flags="$2"
  printf '%s\n' "$3" >"$work/t.cpp"
  # shellcheck disable=SC2086
  if ! "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$inc" $flags "$work/t.cpp" 2>"$work/err"; then
    echo "FAIL: $what"
    head -n 20 "$work/err"
    return 1
  fi
  echo "ok: $what"
}

status=0
# Nothing generic at global scope: these declarations collide with any
# macro or global of that name.
compile "no generic names at global scope" "" "$ours
#if defined(TRUE) || defined(FALSE) || defined(BOOL) || defined(RGB) || defined(min) || defined(max)
#error a generic macro is defined
#endif
int TRUE = 1, FALSE = 0, BOOL = 2, HRESULT = 3, RECT = 4, POINT = 5, HWND = 6, RGB = 7, S_OK = 8, UINT = 9;
$use" || status=1

ran=0
toolkit() {  # name, header, pkg-config module (empty: none)
  local name="$1" header="$2" module="$3" flags=""
  if [ -n "$module" ]; then
    if ! pkg-config --exists "$module"; then
      echo "skipped: $name ($module is not installed)"
      return 0
    fi
    flags="$(pkg-config --cflags "$module")"
    # Qt's headers ask for position-independent code.
    [ "$name" != qt ] || flags="$flags -fPIC"
  fi
  ran=$((ran + 1))
  compile "after $header" "$flags" "#include <$header>
$ours
$use" || status=1
  compile "before $header" "$flags" "$ours
#include <$header>
$use" || status=1
}
toolkit gtk gtk/gtk.h gtk+-3.0
toolkit qt QtWidgets/QtWidgets Qt5Widgets
toolkit xlib X11/Xlib.h x11
if [ "$ran" -eq 0 ]; then
  echo "no toolkit headers installed"
  exit 77
fi
exit $status
