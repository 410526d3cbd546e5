#!/usr/bin/env bash
# Sets everything up, builds the viewer, the control's module it loads and
# the sample clip (nothing else), and runs the viewer on the clip: in a
# window when there is a display.
# Arguments are passed on to tamsk-view.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TAMSK_BUILD_TARGETS="tamsk-view tamsk-view-sample" "$root/scripts/setup.sh" "$root/build"
exec "$root/build/host/tamsk-view" "$@"
