#!/usr/bin/env bash
# Installs the Debian packages the project needs (those missing), brings
# those installed at an older version than Debian's current one up to it
# (so a machine set up long ago builds and tests against what a fresh one
# gets), then configures and builds one build tree (only the targets named
# in TAMSK_BUILD_TARGETS, when set).
#   scripts/setup.sh [BUILD_DIR] [CMAKE_OPTIONS...]
# TAMSK_JOBS caps the build's parallel jobs (default: every core).
# The package lists are refreshed when this script last did so more than
# TAMSK_APT_REFRESH_HOURS ago (default 24; 0: at every run).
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
  libgtk-3-dev qtbase5-dev weston python3-numpy python3-gi-cairo python3-pip
  chromium nodejs
  libgtk-3-dev
  qtbase5-dev
  dpkg-dev
  debhelper
  fakeroot
  lintian
)
# Debian's npm, unless the installed node brings its own.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# How to run apt as root: "" when root, "sudo" when there is one, else
# nothing can be installed (as_root fails).
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 && sudo="sudo" || sudo="none"
fi
as_root() {
  [ "$sudo" != none ] || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 "$@"
}

# The lists are refreshed once in a while (their files' times are the
# archive's, not the download's, so this script keeps its own stamp).
stamp="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tamsk/apt-lists-refreshed"
refresh_hours="${TAMSK_APT_REFRESH_HOURS:-24}"
lists_stale() {
  [ -f "$stamp" ] || return 0
  [ "$refresh_hours" -gt 0 ] 2>/dev/null || return 0
  [ -n "$(find "$stamp" -mmin +$((refresh_hours * 60)) 2>/dev/null)" ]
}
refreshed=0
refresh_lists() {
  ((refreshed)) && return 0
  if as_root update -qq; then
    refreshed=1
    mkdir -p "$(dirname "$stamp")" 2>/dev/null && touch "$stamp" 2>/dev/null || true
  else
    return 1
  fi
}

if ((${#missing[@]})); then
  if [ "$sudo" = none ]; then
    echo "setup.sh: these packages are missing: ${missing[*]}" >&2
    echo "setup.sh: run this script as root once (there is no sudo here) to install them" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  refresh_lists
  as_root install -y -qq --no-install-recommends "${missing[@]}"
fi

# Listed packages whose installed version is older than the candidate.
outdated_packages() {
  LC_ALL=C apt-cache policy "${packages[@]}" 2>/dev/null | awk '
    /^[^ ]/ { name = $1; sub(/:$/, "", name); sub(/:[a-z0-9]+$/, "", name); installed = "" }
    /^  Installed:/ { installed = $2 }
    /^  Candidate:/ { if (installed != "" && installed != "(none)" && $2 != "(none)") print name, installed, $2 }' |
    while read -r name installed candidate; do
      if dpkg --compare-versions "$installed" lt "$candidate"; then echo "$name"; fi
    done
}
# A refresh that nothing missing asked for never waits for a password.
if lists_stale && { [ -z "$sudo" ] || { [ "$sudo" = sudo ] && sudo -n true 2>/dev/null; }; }; then
  refresh_lists || echo "setup.sh: apt-get update failed; package versions are compared with the lists at hand" >&2
fi
mapfile -t outdated < <(outdated_packages)
if ((${#outdated[@]})); then
  if [ "$sudo" = none ]; then
    echo "setup.sh: older than Debian's current version (run as root to upgrade): ${outdated[*]}" >&2
  else
    echo "upgrading: ${outdated[*]}"
    as_root install -y -qq --no-install-recommends --only-upgrade "${outdated[@]}"
  fi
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
