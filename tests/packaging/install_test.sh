#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the host example
# outside the tree against it, once through find_package and once through
# pkg-config, and runs each on a short local clip.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/tamsk-view share/man/man1/tamsk-view.1 lib/pkgconfig/tamsk.pc lib/cmake/tamsk/tamskConfig.cmake \
         include/tamsk/host/api/tamsk_host.h include/tamsk/shell/interfaces.h include/tamsk/platform/window/window.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib*/libtamsk.so* >/dev/null
# The record's internals stay inside.
for f in shell/control_record.h shell/control.h media/player.h; do
  [ ! -e "$prefix/include/tamsk/$f" ] || { echo "installed, but internal: $f"; exit 1; }
done
"$prefix/bin/tamsk-view" --version | grep -q "^tamsk-view [0-9]"

clip="$work/clip.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i smptebars=size=320x240:rate=25 -t 1 \
  -c:v libx264 -pix_fmt yuv420p "$clip"

check_run() {  # program, what
  local out
  out="$(env -u DISPLAY TAMSK_AUDIO=null LD_LIBRARY_PATH="$prefix/lib" "$1" "$clip" 3)"
  echo "$out"
  grep -q "^tamsk [0-9]" <<<"$out" || { echo "$2: no version line"; exit 1; }
  grep -q " stopped$" <<<"$out" || { echo "$2: the clip's end was not reported"; exit 1; }
  grep -q "^done$" <<<"$out" || { echo "$2: did not finish"; exit 1; }
}

echo "== find_package"
cmake -S "$src/examples/minimal-host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake-host" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
check_run "$work/cmake-host/minimal-host" find_package

echo "== pkg-config"
flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tamsk)"
# shellcheck disable=SC2086
c++ -Wall -Wextra -o "$work/pc-host" "$src/examples/minimal-host/main.cpp" $flags
check_run "$work/pc-host" pkg-config
