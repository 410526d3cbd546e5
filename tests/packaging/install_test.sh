#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what it holds: the
# component module, which finds the platform library through $ORIGIN alone,
# registered and unregistered by the installed tamsk-regsvr in a registry
# of the test's own. Then builds the host example outside the tree against
# the installed host library, once through find_package and once through
# pkg-config, and runs each on a short local clip.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/tamsk-view bin/tamsk-regsvr share/man/man1/tamsk-view.1 share/man/man1/tamsk-regsvr.1 \
         lib/pkgconfig/tamsk.pc lib/cmake/tamsk/tamskConfig.cmake lib/libtamsk-host.so lib/libtamsk-host.so.2 \
         lib/tamsk/libtamsk.so lib/libtamsk-platform.so lib/libtamsk-platform.so.2 \
         include/tamsk/host.h include/tamsk/interfaces.h include/tamsk/window.h include/tamsk/com.h include/tamsk/gdi.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The module is found by its path only, never as -ltamsk on the linker's path.
if ls "$prefix"/lib/libtamsk.so* >/dev/null 2>&1; then echo "a libtamsk.so in lib/"; exit 1; fi
for lib in libtamsk-host libtamsk-platform; do
  readelf -d "$prefix/lib/$lib.so.2" | grep -q "(SONAME).*\[$lib\.so\.2\]" ||
    { echo "the soname of $lib.so.2 is not $lib.so.2"; exit 1; }
done
# Only the host's headers, flat under tamsk/: nothing of the record's.
extra="$(find "$prefix/include/tamsk" -mindepth 1 \( ! -name '*.h' -o -path "$prefix/include/tamsk/*/*" \) -print)"
[ -z "$extra" ] || { echo "installed, but not a host's header: $extra"; exit 1; }
! grep -q -- '-std=' "$prefix/lib/pkgconfig/tamsk.pc" || { echo "tamsk.pc sets the host's language standard"; exit 1; }
env -u LD_LIBRARY_PATH "$prefix/bin/tamsk-view" --version | grep -q "^tamsk-view [0-9]"

clip="$work/clip.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i smptebars=size=320x240:rate=25 -t 1 \
  -c:v libx264 -pix_fmt yuv420p "$clip"

echo "== module"
# No installed program or library looks for its libraries in the build or
# source tree, or at any absolute place: only $ORIGIN-relative paths.
while IFS= read -r f; do
  readelf -h "$f" >/dev/null 2>&1 || continue
  paths="$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')"
  IFS=: read -ra entries <<<"$paths"
  for e in "${entries[@]}"; do
    # shellcheck disable=SC2016
    [[ "$e" == '$ORIGIN' || "$e" == '$ORIGIN/'* ]] || { echo "${f#"$prefix/"}: runpath entry $e"; exit 1; }
  done
done < <(find "$prefix" -type f)
module="$(readlink -f "$prefix/lib/tamsk/libtamsk.so")"
platform="$(readlink -f "$prefix/lib/libtamsk-platform.so.2")"
# The module and the viewer find the one installed platform library.
for f in "$module" "$prefix/bin/tamsk-view"; do
  resolved="$(env -u LD_LIBRARY_PATH ldd "$f" | sed -n 's/ (0x[0-9a-f]*)$//; s/^\s*libtamsk-platform\.so\.2 => //p')"
  [ "$(readlink -f "$resolved")" = "$platform" ] ||
    { echo "${f#"$prefix/"} finds the platform library at '$resolved', not $platform"; exit 1; }
done
# The installed libraries export what their lists say, and no more.
bash "$src/tests/packaging/exports_test.sh" "$src/cmake/exports" "$module" "$platform" \
  "$(readlink -f "$prefix/lib/libtamsk-host.so.2")"

# Registration into a registry under $work: both files named, so that
# neither the user's nor the system's is touched, whoever runs this.
registry="$work/config/tamsk/registry"
installed() {  # PROGRAM ARG...: an installed program over that registry
  local program="$1"
  shift
  env -u LD_LIBRARY_PATH -u TAMSK_PER_USER_REGISTRATION -u DISPLAY XDG_CONFIG_HOME="$work/config" \
    TAMSK_SYSTEM_REGISTRY="$work/system/registry" "$prefix/bin/$program" "$@"
}
# The default value of a key of the registry file, the key written as the
# file writes it (`key "A\\B"`, then `  value "" "DATA"` below it).
default_value() {
  KEY="key \"$1\"" awk '$0 == ENVIRON["KEY"] {inside = 1; next} /^key / {inside = 0}
    inside && /^  value "" "/ {sub(/^  value "" "/, ""); sub(/"$/, ""); print}' "$registry"
}
installed tamsk-regsvr --user "$module"
[ ! -e "$work/system/registry" ] || { echo "per-user registration wrote the system registry"; exit 1; }
clsid="$(default_value 'Tamsk.Veltro\\CLSID')"
[ -n "$clsid" ] || { echo "Tamsk.Veltro is not registered"; cat "$registry"; exit 1; }
server="$(default_value "CLSID\\\\$clsid\\\\InprocServer32")"
[ "$server" = "$module" ] || { echo "the class's server is '$server', not $module"; cat "$registry"; exit 1; }
# The installed viewer makes its control from the registered module.
installed tamsk-view --seconds 1 --audio null --frame "$work/frame.png" "$clip" ||
  { echo "the installed viewer did not play from the registered module"; exit 1; }
[ -s "$work/frame.png" ] || { echo "the installed viewer wrote no picture"; exit 1; }
installed tamsk-regsvr -u --user "$module"
if grep -qF -e "Tamsk.Veltro" -e "$clsid" -e "$module" "$registry"; then
  echo "unregistering left the module in the registry"; cat "$registry"; exit 1
fi

check_run() {  # program, what
  local out
  out="$(env -u DISPLAY -u LD_LIBRARY_PATH TAMSK_AUDIO=null "$1" "$clip" 3)"
  echo "$out"
  grep -q "^tamsk [0-9]" <<<"$out" || { echo "$2: no version line"; exit 1; }
  grep -q " stopped$" <<<"$out" || { echo "$2: the clip's end was not reported"; exit 1; }
  grep -q "^done$" <<<"$out" || { echo "$2: did not finish"; exit 1; }
}

echo "== find_package"
# CMake writes the installed library's directory into the host's run path.
cmake -S "$src/examples/minimal-host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake-host" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
check_run "$work/cmake-host/minimal-host" find_package

echo "== pkg-config"
# As README says: the library's directory as the program's run path, and
# the program's own language standard (C++17 here), with <gtk/gtk.h> before
# the control's headers where GTK is installed.
pc() { PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config "$@" tamsk; }
libdir="$(pc --variable=libdir)"
host_src="$src/examples/minimal-host/main.cpp"
gtk_flags=""
if pkg-config --exists gtk+-3.0; then
  host_src="$work/gtk-first.cpp"
  { echo "#include <gtk/gtk.h>"; cat "$src/examples/minimal-host/main.cpp"; } >"$host_src"
  gtk_flags="$(pkg-config --cflags gtk+-3.0)"
fi
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 -Wall -Wextra -Werror -I"$src/examples/minimal-host" $gtk_flags -o "$work/pc-host" "$host_src" \
  $(pc --cflags --libs) -Wl,-rpath,"$libdir"
check_run "$work/pc-host" pkg-config

echo "== the C interface"
for f in lib/libtamsk-client.so.1 include/tamsk/tamsk.h lib/pkgconfig/tamsk-client.pc \
         lib/cmake/tamsk-client/tamsk-clientConfig.cmake lib/python3/dist-packages/tamsk/__init__.py; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
others="$(nm -D --defined-only "$prefix/lib/libtamsk-client.so.1" | awk '$2 != "A" {print $3}' | grep -v '^tamsk_' || true)"
[ -z "$others" ] || { echo "libtamsk-client exports more than tamsk_*: $others"; exit 1; }
cflags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags tamsk-client)"
case "$cflags" in *-std=*) echo "tamsk-client.pc sets a language standard: $cflags"; exit 1 ;; esac
# A C99 host against the installed header and library alone.
cat >"$work/c-host.c" <<'C'
#include <stdio.h>
#include <tamsk/tamsk.h>
int main(int argc, char** argv) {
    tamsk_handle* h = tamsk_create();
    tamsk_value url = tamsk_str(argc > 1 ? argv[1] : "");
    tamsk_event e;
    int playing = 0;
    if (!h || tamsk_call(h, "Play", &url, 1, NULL) < 0) return 1;
    while (!playing && tamsk_wait_event(h, 10000, &e) == 1)
        playing = e.kind == TAMSK_EVENT_STATE && e.number == TAMSK_STATE_PLAYING;
    printf("%s\n", playing ? "playing" : "not playing");
    return tamsk_destroy(h) == 0 && playing ? 0 : 1;
}
C
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/c-host" "$work/c-host.c" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tamsk-client)
out="$(env -u DISPLAY TAMSK_AUDIO=null LD_LIBRARY_PATH="$prefix/lib" "$work/c-host" "$clip")" || true
grep -q "^playing$" <<<"$out" || { echo "the C host did not play: $out"; exit 1; }
# The examples build against the install, each as its README says.
for ex in gtk-host qt-host wayland-gtk-host; do
  if ! cmake -S "$src/examples/$ex" -B "$work/ex-$ex" -DCMAKE_PREFIX_PATH="$prefix" >"$work/ex.log" 2>&1; then
    if grep -q "gtk+-3.0\|Qt5" "$work/ex.log"; then echo "skipped $ex: its toolkit is not installed"; continue; fi
    cat "$work/ex.log"; exit 1
  fi
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake --build "$work/ex-$ex" >>"$work/ex.log" 2>&1 ||
    { cat "$work/ex.log"; exit 1; }
done
# The Python package installs with pip and finds the installed library.
if /usr/bin/python3 -m pip --version >/dev/null 2>&1; then
  # From a copy: pip writes its build files beside the sources.
  cp -r "$src/bindings/python" "$work/pysrc"
  /usr/bin/python3 -m pip install --quiet --no-deps --no-build-isolation --target "$work/py" "$work/pysrc" \
    >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
  env -u DISPLAY LD_LIBRARY_PATH="$prefix/lib" PYTHONPATH="$work/py" /usr/bin/python3 -c \
    'import tamsk; c = tamsk.Control(); c.UIMode = 12; assert c.UIMode == 12; c.close()' ||
    { echo "the pip-installed package does not work"; exit 1; }
fi
echo "the C interface: ok"
