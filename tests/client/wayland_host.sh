#!/usr/bin/env bash
# The render-path host natively on Wayland: under a headless weston, with
# GDK_BACKEND=wayland, it shows the clip; the picture it shows is saved
# and must hold the clip's colour. Exit 77 (skipped) where weston cannot
# start.
#   wayland_host.sh HOST CLIP
set -euo pipefail
host="$1"
clip="$2"
command -v weston >/dev/null || { echo "weston is not installed"; exit 77; }
if [ ! -s "$clip" ]; then
  mkdir -p "$(dirname "$clip")"
  ffmpeg -y -hide_banner -loglevel error -nostdin -f lavfi -i color=c=0x2050d0:s=320x240:r=25 -t 4 \
    -c:v libx264 -pix_fmt yuv420p -g 25 "$clip.$$.part.mp4" && mv "$clip.$$.part.mp4" "$clip"
fi
work="$(mktemp -d)"
export XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
socket="tamsk-test-$$"
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
cleanup() {
  [ -n "${host_pid:-}" ] && kill "$host_pid" 2>/dev/null || true
  kill "$weston_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -S "$work/$socket" ] && break; sleep 0.1; done
if [ ! -S "$work/$socket" ]; then
  echo "weston did not start:"; cat "$work/weston.log"; exit 77
fi
env -u DISPLAY GDK_BACKEND=wayland WAYLAND_DISPLAY="$socket" TAMSK_AUDIO=null \
  "$host" "$clip" 0 "$work/shown.png" >"$work/host.log" 2>&1 &
host_pid=$!
for _ in $(seq 300); do [ -s "$work/shown.png" ] && break; sleep 0.1; done
[ -s "$work/shown.png" ] || { echo "the host saved no picture:"; cat "$work/host.log"; exit 1; }
sleep 0.2
/usr/bin/python3 - "$work/shown.png" <<'PY'
import sys, cairo
s = cairo.ImageSurface.create_from_png(sys.argv[1])
w, h, stride = s.get_width(), s.get_height(), s.get_stride()
d = s.get_data()
o = (h // 2) * stride + (w // 2) * 4
b, g, r = d[o], d[o + 1], d[o + 2]
print("centre pixel", r, g, b, "of", w, "x", h)
ok = abs(r - 0x20) < 16 and abs(g - 0x50) < 16 and abs(b - 0xd0) < 16
sys.exit(0 if ok else 1)
PY
grep -q "^playing " "$work/host.log" || { echo "no playing state:"; cat "$work/host.log"; exit 1; }
