#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; then builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests
# there too (skip that with NRV_NO_SANITIZE=1).
# NRV_BUILD_DIR and NRV_ASAN_BUILD_DIR choose the two build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then scripts/install-deps.sh; fi
jobs=${NRV_JOBS:-$(nproc)}
build=${NRV_BUILD_DIR:-build}
asan=${NRV_ASAN_BUILD_DIR:-build-asan}

# Runs a step and says how long it took, on standard error.
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - start)) s" >&2
}

step build env NRV_BUILD_DIR="$build" scripts/build.sh
step tests ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "${NRV_NO_SANITIZE:-0}" != 1 ]; then
  step sanitizer-build env NRV_BUILD_DIR="$asan" scripts/build.sh -DNRV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  step sanitizer-tests env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$asan" --output-on-failure -j "$jobs" -LE no-sanitize
fi
