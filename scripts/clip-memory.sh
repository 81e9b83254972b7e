#!/usr/bin/env bash
# Shows that a long clip render keeps its memory flat: renders a generated
# 1920x1080 clip through brightness once over its first 30 frames and once
# over all of them (default 3,000), reads each run's peak resident size and
# fails when the long run needs more than the short one plus a few frames,
# or more than the cache budget plus a few frames over a run without a cache
# (which still holds the decoder's and encoder's own pictures).  Run it on purpose (it takes minutes and
# gigabytes of nothing but time): scripts/clip-memory.sh [FRAMES] [CACHE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-3000}
cache_mb=${2:-128}
bin=${NRV_BUILD_DIR:-build}/bin/nrvhost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

frame_kb=$((1920 * 1080 * 3 / 1024))
echo "generating $frames frames of 1920x1080 ..."
"$bin" generate --out "$work/long.mp4" --size 1920x1080 --frames "$frames" >/dev/null

peak() {  # peak resident size in KB of one render
  /usr/bin/time -f %M -o "$work/peak" "$bin" render brightness --in "$work/long.mp4" \
    --out "$work/out.mp4" --codec mpeg4 --set brightness=20 --cache "$cache_mb" "$@" 2>"$work/log" || {
    cat "$work/log" >&2
    exit 1
  }
  tail -1 "$work/peak"
}
short=$(peak --range 0:29)
long=$(peak)
# The same render without a cache: what the decoder, the encoder and the
# plug-in need of their own.
cache_mb_wanted=$cache_mb
cache_mb=0
base=$(peak --range 0:29)
cache_mb=$cache_mb_wanted
allowed=$((base + cache_mb * 1024 + 4 * frame_kb))
echo "peak resident: no cache $base KB, 30 frames $short KB, $frames frames $long KB"
echo "cache budget $cache_mb MB; allowed: $allowed KB"
if [ "$long" -gt $((short + 4 * frame_kb)) ]; then
  echo "FAIL: the long render grew by more than four frames over the short one" >&2
  exit 1
fi
if [ "$long" -gt "$allowed" ]; then
  echo "FAIL: the render needs more than the cache budget plus a few frames" >&2
  exit 1
fi
echo "ok"
