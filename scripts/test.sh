#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; then builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests
# there too (skip that with NRV_NO_SANITIZE=1).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then scripts/install-deps.sh; fi
jobs=${NRV_JOBS:-$(nproc)}

NRV_BUILD_DIR=build scripts/build.sh
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${NRV_NO_SANITIZE:-0}" != 1 ]; then
  NRV_BUILD_DIR=build-asan scripts/build.sh -DNRV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitize
fi
