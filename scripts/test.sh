#!/usr/bin/env bash
# Installs what is needed, builds every plug-in, the host and the tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (assertions kept; the
# plug-ins and the host at -O1, the tests' own sources at -O0), and runs every
# test there.  Tests that cannot run under the sanitizers (label
# no-sanitize, see nrv_no_sanitize_test in cmake/nrv.cmake) run in the plain
# build, which then builds only them.
#
# NRV_NO_SANITIZE=1 instead builds everything without the sanitizers and runs
# every test there.  NRV_JOBS=N limits parallel jobs.  NRV_BUILD_DIR and
# NRV_ASAN_BUILD_DIR choose the two build folders (build, build-asan).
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

if [ "${NRV_NO_SANITIZE:-0}" = 1 ]; then
  step build env NRV_BUILD_DIR="$build" scripts/build.sh
  step tests ctest --test-dir "$build" --output-on-failure -j "$jobs"
  exit 0
fi

step sanitizer-build env NRV_BUILD_DIR="$asan" scripts/build.sh \
  -DNRV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DNRV_DEBUG_OPTIMIZE=ON
step sanitizer-tests env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$jobs" -LE no-sanitize

if grep -q . "$asan/no_sanitize_tests.txt"; then
  step build env NRV_BUILD_DIR="$build" NRV_TARGETS=nrv_no_sanitize_tests scripts/build.sh
  step tests ctest --test-dir "$build" --output-on-failure -j "$jobs" -L no-sanitize
fi
