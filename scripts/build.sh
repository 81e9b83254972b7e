#!/usr/bin/env bash
# Configures and builds into build/ (or $NRV_BUILD_DIR), with ccache when present.
# Usage: scripts/build.sh [extra cmake arguments]
# NRV_TARGETS: what to build (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NRV_BUILD_DIR:-build}
jobs=${NRV_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
# shellcheck disable=SC2086 # NRV_TARGETS is a list of target names
ninja -C "$build" -j "$jobs" ${NRV_TARGETS:-}
