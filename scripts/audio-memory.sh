#!/usr/bin/env bash
# Renders an hour of 48 kHz stereo through gain and normalize with the built
# nrvhost and checks that each render's peak resident size stays under
# 100 MB.  Needs about 2.1 GB of free space in the temporary directory.
# Usage: scripts/audio-memory.sh [minutes]   (default 60; build/ or $NRV_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NRV_BUILD_DIR:-build}
NRV_AUDIO_MINUTES=${1:-60} NRV_PLUGIN_DIR="$build/lib/plugins" \
  "$build/tests/nrvhost_audio_test" --gtest_filter='*LongSoundsRenderInBoundedMemory*'
