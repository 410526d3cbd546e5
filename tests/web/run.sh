#!/usr/bin/env bash
# Runs the browser tests of tamsk-web (ctest "web_browser").
#   tests/web/run.sh TAMSK_WEB SAMPLE_CLIP
# Skips (exit 77) when chromium, node or the test dependencies are missing:
# scripts/setup.sh installs them.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
chromium="$(command -v chromium || true)"
node="$(command -v node || true)"
if [ -z "$chromium" ] || [ -z "$node" ]; then
  echo "web_browser: skipped, chromium or node is not installed (scripts/setup.sh installs them)"
  exit 77
fi
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "web_browser: skipped, puppeteer-core is not installed (npm ci in tests/web)"
  exit 77
fi
if [ ! -r "$2" ]; then
  echo "web_browser: the sample clip $2 is missing"
  exit 1
fi
cd "$here"
TAMSK_WEB="$1" TAMSK_SAMPLE="$2" CHROMIUM="$chromium" exec "$node" --test web.test.mjs
