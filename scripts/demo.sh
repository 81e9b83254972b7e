#!/usr/bin/env bash
# Installs what is needed, builds, and renders the built-in test picture
# through every built plug-in into out/ (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then scripts/install-deps.sh; fi
scripts/build.sh
build=${NRV_BUILD_DIR:-build}
"$build/bin/nrvhost" demo --out "${1:-out}"
