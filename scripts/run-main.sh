#!/usr/bin/env bash
# Sets everything up, builds, and runs the viewer on its sample clip
# (arguments are passed on to tamsk-view).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" "$root/build"
exec "$root/build/host/tamsk-view" "$@"
