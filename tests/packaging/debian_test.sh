#!/usr/bin/env bash
# The Debian packages as a user meets them: built from a copy of the source
# with dpkg-buildpackage, checked by lintian, installed, the sample played
# by the installed viewer through the control the system registry names,
# removed and purged, and nothing of them left behind.
#
# The install runs in a throw-away root: an overlay of this system (so the
# packages' dependencies are there) in a mount namespace of its own, which
# needs root; without it the test stops, skipped, after the packages'
# contents.
#   debian_test.sh SOURCE_DIR
# TAMSK_DEBIAN_PACKAGES=DIR checks the packages in DIR instead of building.
# Exit status 77: skipped (no dpkg-buildpackage or debhelper here).
set -euo pipefail
src="$(cd "$1" && pwd)"
for tool in dpkg-buildpackage dh lintian fakeroot; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work="$(mktemp -d)"
cleanup() {
  # The namespace's mounts end with it; only files are left to remove.
  rm -rf "$work"
}
trap cleanup EXIT

echo "== build"
if [ -n "${TAMSK_DEBIAN_PACKAGES:-}" ]; then
  # Packages built already (a directory with the .changes and .debs), to
  # check them again without building.
  cp "$TAMSK_DEBIAN_PACKAGES"/*.deb "$TAMSK_DEBIAN_PACKAGES"/*.changes "$TAMSK_DEBIAN_PACKAGES"/*.buildinfo "$work/"
else
  mkdir -p "$work/src"
  # The source as it stands, without build trees or downloaded test modules.
  (cd "$src" && git ls-files -co --exclude-standard -z 2>/dev/null || find . -type f -printf '%P\0') |
    grep -zv -e '^tests/web/node_modules/' -e '^build' |
    (cd "$src" && tar --null -T - -cf -) | tar -xf - -C "$work/src"
  (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=${TAMSK_JOBS:-6} nocheck" \
     dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
    { tail -n 60 "$work/build.log"; exit 1; }
fi
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
version="$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)"
packages=(libtamsk-platform2 libtamsk-host2 libtamsk-host-dev libtamsk-client1 libtamsk-client-dev tamsk tamsk-web)
debs=()
for p in "${packages[@]}" python3-tamsk; do
  deb="$work/${p}_${version}_${arch}.deb"
  [ "$p" = python3-tamsk ] && deb="$work/${p}_${version}_all.deb"
  [ -f "$deb" ] || { echo "not built: $deb"; ls "$work"; exit 1; }
  debs+=("$deb")
done

echo "== lintian"
# Errors and warnings fail; what debian/ overrides, with its reason, does not.
if ! lintian --fail-on error,warning --suppress-tags unused-override "$work"/tamsk_*.changes >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  exit 1
fi
cat "$work/lintian.log"

echo "== contents"
# Each package holds its own files and no other package's.
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's,^\./,/,' | grep -v '/$' | sort; }
expect() {  # package, path pattern (grep -E, anchored)
  contents "$work/${1}_${version}_${arch}.deb" | grep -Eq "^$2\$" || { echo "$1 lacks $2"; exit 1; }
}
expect libtamsk-platform2 "/usr/lib/$multiarch/libtamsk-platform\\.so\\.2"
expect libtamsk-host2 "/usr/lib/$multiarch/libtamsk-host\\.so\\.2"
expect libtamsk-host-dev "/usr/include/tamsk/host\\.h"
expect libtamsk-host-dev "/usr/lib/$multiarch/pkgconfig/tamsk\\.pc"
expect libtamsk-client1 "/usr/lib/$multiarch/libtamsk-client\\.so\\.1"
expect libtamsk-client-dev "/usr/include/tamsk/tamsk\\.h"
expect libtamsk-client-dev "/usr/lib/$multiarch/pkgconfig/tamsk-client\\.pc"
expect tamsk /usr/bin/tamsk-view
expect tamsk /usr/bin/tamsk-regsvr
expect tamsk "/usr/lib/$multiarch/tamsk/libtamsk\\.so"
expect tamsk /usr/share/man/man1/tamsk-regsvr\\.1\\.gz
expect tamsk /usr/share/man/man1/tamsk-view\\.1\\.gz
expect tamsk-web /usr/bin/tamsk-web
expect tamsk-web /lib/systemd/system/tamsk-web\\.service
expect tamsk-web /usr/share/man/man1/tamsk-web\\.1\\.gz
dpkg-deb -c "$work/python3-tamsk_${version}_all.deb" | grep -q '/usr/lib/python3/dist-packages/tamsk/__init__\.py$' ||
  { echo "python3-tamsk lacks the module"; exit 1; }
dupes="$(for d in "${debs[@]}"; do contents "$d"; done | grep -v '^/usr/share/doc/' | sort | uniq -d)"
[ -z "$dupes" ] || { echo "in more than one package: $dupes"; exit 1; }

can_overlay() {
  [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 || return 1
  mkdir -p "$work/probe/u" "$work/probe/w" "$work/probe/m"
  unshare -m sh -c "mount -t overlay overlay -o lowerdir=/,upperdir=$work/probe/u,workdir=$work/probe/w $work/probe/m" \
    2>/dev/null
}

if can_overlay; then
  echo "== install, play, remove (an overlay of this system)"
  mkdir -p "$work/root/upper" "$work/root/work" "$work/root/merged" "$work/debs"
  cp "${debs[@]}" "$work/debs/"
  MULTIARCH="$multiarch" ROOT="$work/root" DEBS="$work/debs" unshare -m --propagation private bash -euo pipefail -c '
    m="$ROOT/merged"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$ROOT/upper,workdir=$ROOT/work" "$m"
    mount -t proc proc "$m/proc"
    mount --rbind /dev "$m/dev"
    mount -t tmpfs tmpfs "$m/tmp"
    mkdir -p "$m/debs" && mount --bind "$DEBS" "$m/debs"
    in_root() { chroot "$m" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent "$@"; }
    # The host system may have its own registration: the root starts clean.
    in_root rm -rf /etc/tamsk
    in_root sh -c "dpkg -i /debs/*.deb" >"$ROOT/dpkg-install.log" 2>&1 || { cat "$ROOT/dpkg-install.log"; exit 1; }
    module="/usr/lib/$MULTIARCH/tamsk/libtamsk.so"
    grep -qF "value \"\" \"$module\"" "$m/etc/tamsk/registry" ||
      { echo "the module is not registered system-wide"; cat "$m/etc/tamsk/registry"; exit 1; }
    # The viewer makes its control by ProgID from the system registry...
    in_root TAMSK_AUDIO=null tamsk-view --headless --quiet --seconds 2 --audio null --frame /tmp/frame.png \
      /usr/share/tamsk/sample.mp4 || { echo "the installed viewer did not play the sample"; exit 1; }
    [ -s "$m/tmp/frame.png" ] || { echo "the installed viewer wrote no picture"; exit 1; }
    # ...and from nothing else: with the registry naming another file it fails.
    sed "s|$module|/nonexistent/libtamsk.so|" "$m/etc/tamsk/registry" >"$m/tmp/registry"
    if in_root TAMSK_SYSTEM_REGISTRY=/tmp/registry tamsk-view --headless --quiet --seconds 1 --audio null \
         /usr/share/tamsk/sample.mp4 >/dev/null 2>&1; then
      echo "the viewer played without the registered module"; exit 1
    fi
    # The Python package plays it through the installed C interface.
    in_root TAMSK_AUDIO=null python3 -c "
import tamsk
with tamsk.Control() as c:
    c.call(\"Play\", \"/usr/share/tamsk/sample.mp4\")
    for e in c.events(timeout=10):
        if e.kind == \"state\" and e.args[:1] == (\"playing\",):
            raise SystemExit(0)
raise SystemExit(1)
" || { echo "the installed Python package did not play the sample"; exit 1; }
    in_root dpkg --purge python3-tamsk libtamsk-client-dev libtamsk-client1 tamsk-web libtamsk-host-dev tamsk \
      libtamsk-host2 libtamsk-platform2 \
      >"$ROOT/dpkg-purge.log" 2>&1 || { cat "$ROOT/dpkg-purge.log"; exit 1; }
    [ ! -e "$m/etc/tamsk" ] || { echo "removal left /etc/tamsk:"; cat "$m/etc/tamsk/registry"; exit 1; }
    umount "$m/debs"
  '
  # What the packages' life left in the root, beyond dpkg's own records.
  left="$(cd "$work/root/upper" && find . -mindepth 1 \( -type f -o -type l -o -type c \) |
    grep -v -e '^\./var/lib/dpkg/' -e '^\./var/log/' -e '^\./var/cache/' -e '^\./debs' -e '^\./tmp' \
            -e '^\./etc/ld\.so\.cache$' -e '^\./var/lib/systemd/deb-systemd-helper-' || true)"
  [ -z "$left" ] || { echo "left behind after purge:"; echo "$left"; exit 1; }
  if find "$work/root/upper" -path '*tamsk*' | grep -v -e '/var/lib/dpkg/' -e '/debs' | grep -q .; then
    echo "left behind after purge:"; find "$work/root/upper" -path '*tamsk*' | grep -v /var/lib/dpkg/; exit 1
  fi
  echo "installed, played from the registered module, removed: nothing left"
else
  # Built, lintian-clean and holding the right files; the rest needs root.
  echo "skipped: installing, playing and removing need root (a mount namespace and an overlay)"
  exit 77
fi
