#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing),
# then configures and builds one build tree (only the targets named in
# TAMSK_BUILD_TARGETS, when set).
#   scripts/setup.sh [BUILD_DIR] [CMAKE_OPTIONS...]
# TAMSK_JOBS caps the build's parallel jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libyuv-dev
  libjpeg62-turbo-dev libpng-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libexpat1-dev
  libx11-dev libxext-dev libxtst-dev
  libasound2-dev
  libgtest-dev ffmpeg clang libclang-rt-14-dev
  python3 python3-gi gir1.2-gst-rtsp-server-1.0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav
  gstreamer1.0-tools gstreamer1.0-x mpv
  xvfb sox procps iptables
  libboost-dev nlohmann-json3-dev libturbojpeg0-dev
  chromium nodejs
)
# Debian's npm, unless the installed node brings its own.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup.sh: these packages are missing: ${missing[*]}" >&2
      echo "setup.sh: run this script as root once (there is no sudo here) to install them" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' own dependencies (puppeteer-core, which drives the
# installed chromium and downloads no browser).
if command -v npm >/dev/null 2>&1 && [ ! -d "$root/tests/web/node_modules/puppeteer-core" ]; then
  (cd "$root/tests/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) ||
    echo "setup.sh: npm ci in tests/web failed; the browser tests will be skipped" >&2
fi

build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" "$@" >/dev/null
targets=()
for t in ${TAMSK_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"${TAMSK_JOBS:-$(nproc)}" "${targets[@]}"
