#!/usr/bin/env bash
# Measures how long scripts/test.sh (what .ci/run does) takes, cold and warm,
# and how much of it each plug-in and each test file costs; projects the cold
# time to a given number of plug-ins.
#
# Usage: scripts/ci-time.sh [REVISION]        (default HEAD)
#   NRV_CI_CORES   processors to run on, as for taskset -c (default 0,1);
#                  "all" runs without taskset
#   NRV_JOBS       parallel jobs (default: the number of those processors)
#   NRV_CI_PLUGINS plug-in count to project to (default 156)
#   NRV_CI_OUT     folder for the logs and the report (default: a new
#                  folder under /tmp, printed at the end)
#
# The revision is exported with git archive into a fresh folder, so that
# nothing of this checkout (build folders, local changes) takes part. Cold:
# an empty compiler cache of its own. Warm: the same measurement again with
# new build folders and the cache the cold run filled.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
cores=${NRV_CI_CORES:-0,1}
target=${NRV_CI_PLUGINS:-156}
out=${NRV_CI_OUT:-$(mktemp -d /tmp/nrv-ci-time.XXXXXX)}
mkdir -p "$out"
work=$(mktemp -d /tmp/nrv-ci-work.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ "$cores" = all ]; then
  ncores=$(nproc)
  pin=()
else
  ncores=$(taskset -c "$cores" nproc)
  pin=(taskset -c "$cores")
fi
jobs=${NRV_JOBS:-$ncores}

mkdir -p "$work/src" "$work/ccache"
git archive "$rev" | tar -x -C "$work/src"
commit=$(git rev-parse --short "$rev")

report=$out/report.txt
{
  echo "revision $commit; processors $cores ($ncores), $jobs jobs; $(nproc) on the machine"
  echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$report"

# Writes the serial seconds of every build step of one build folder, one
# "group seconds output" line each.  A group is a plug-in's name (its code,
# module, tests and benchmark), or "other" for the host, kits and the tests
# over the whole build.
ninja_steps() {
  local dir=$1
  [ -f "$dir/.ninja_log" ] || return 0
  # One line per step: a step with several outputs is logged once per output.
  awk -v plugins="$plugin_list" '
    BEGIN { n = split(plugins, p, " "); for (i = 1; i <= n; i++) is_plugin[p[i]] = 1 }
    /^#/ { next }
    {
      key = $1 " " $2 " " $5
      if (key in seen) next
      seen[key] = 1
      out = $4; group = "other"
      if (out ~ /^plugins\//) { split(out, part, "/"); if (part[2] in is_plugin) group = part[2] }
      else if (out ~ /^lib\/plugins\/[^\/]*\.so$/) {
        name = out; sub(/^lib\/plugins\//, "", name); sub(/\.so$/, "", name)
        if (name in is_plugin) group = name
      }
      printf "%s %.3f %s\n", group, ($2 - $1) / 1000, out
    }' "$dir/.ninja_log"
}

# Writes "group seconds test" for every test of one build folder, from the
# times CTest keeps of its last run.  A test belongs to the plug-in whose
# name starts its own (the longest such name); the conformance run of a
# plug-in file (conformance.NAME) belongs to that plug-in.
ctest_steps() {
  local dir=$1 cost=$1/Testing/Temporary/CTestCostData.txt
  [ -f "$cost" ] || return 0
  awk -v plugins="$plugin_list" '
    BEGIN { n = split(plugins, p, " "); for (i = 1; i <= n; i++) is_plugin[p[i]] = 1 }
    /^---/ { exit }
    NF >= 3 {
      group = "other"; best = 0
      for (i = 1; i <= n; i++)
        if (index($1, p[i] "_") == 1 && length(p[i]) > best) { group = p[i]; best = length(p[i]) }
      if (index($1, "conformance.") == 1 && (substr($1, 13) in is_plugin)) group = substr($1, 13)
      printf "%s %.3f %s\n", group, $3, $1
    }' "$cost"
}

# Sums "group seconds ..." lines into "plug-ins seconds" and "other seconds".
split_sums() {
  awk '{ if ($1 == "other") o += $2; else p += $2 } END { printf "%.1f %.1f\n", p, o }'
}

plugin_list=$(cd "$work/src/plugins" && for d in */; do
  d=${d%/}; [ "$d" != kits ] && [ -f "$d/CMakeLists.txt" ] && printf '%s ' "$d"; done)
nplugins=$(wc -w <<<"$plugin_list")

for run in cold warm; do
  rm -rf "$work/src/build" "$work/src/build-asan"
  log=$out/$run.log
  load=$(cut -d' ' -f1 /proc/loadavg)
  start=$(date +%s.%N)
  # The processor time of the run and all it starts (user + system), which
  # other work on the machine hardly changes: divided by the processors it
  # is what the run would take on an idle machine at best.
  TIMEFORMAT='%U %S'
  { time { (cd "$work/src" && CCACHE_DIR="$work/ccache" NRV_JOBS=$jobs "${pin[@]}" scripts/test.sh) >"$log" 2>&1; }; } \
    2>"$out/$run.cpu" || {
    echo "$run run failed; see $log" >&2
    echo "$run run failed" >>"$report"
    exit 1
  }
  total=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", e - s }')
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$out/$run.cpu")
  steps=$(grep '^test.sh: ' "$log" | sed 's/^test.sh: \(.*\) took \(.*\) s$/\1 \2/' | tr '\n' ' ')
  echo "$run: total $total s; $steps" >>"$report"
  echo "  processor time $cpu s ($cpu / $ncores = $((cpu / ncores)) s); load average $load at start, $(cut -d' ' -f1 /proc/loadavg) at end" >>"$report"

  for b in build build-asan; do
    ninja_steps "$work/src/$b" >"$out/$run-$b-ninja.txt"
    ctest_steps "$work/src/$b" >"$out/$run-$b-ctest.txt"
  done
  cp "$work/src/build/.ninja_log" "$out/$run-build.ninja_log" 2>/dev/null || true
  cp "$work/src/build-asan/.ninja_log" "$out/$run-build-asan.ninja_log" 2>/dev/null || true

  # Projection: each step of test.sh splits into a part that grows with the
  # plug-ins and a fixed part, in the ratio of the serial seconds of the
  # plug-ins' own steps to all of them; the plug-ins' part is then
  # scaled from the plug-ins there are now to the target.
  projected=0
  {
    echo "  $run, per step of test.sh: wall s; serial s of the plug-ins / of the rest; projected wall s at $target plug-ins"
    while read -r name secs; do
      case $name in
        build) file=$out/$run-build-ninja.txt ;;
        tests) file=$out/$run-build-ctest.txt ;;
        sanitizer-build) file=$out/$run-build-asan-ninja.txt ;;
        sanitizer-tests) file=$out/$run-build-asan-ctest.txt ;;
        *) continue ;;
      esac
      read -r p o < <(split_sums <"$file")
      proj=$(awk -v w="$secs" -v p="$p" -v o="$o" -v n="$nplugins" -v t="$target" \
        'BEGIN { s = p + o; f = (s > 0) ? p / s : 0; printf "%.0f", w * (1 - f) + w * f * t / n }')
      projected=$((projected + proj))
      printf '    %-16s %6s   %8s / %8s   %6s\n' "$name" "$secs" "$p" "$o" "$proj"
    done < <(grep '^test.sh: ' "$log" | sed 's/^test.sh: \(.*\) took \(.*\) s$/\1 \2/')
    fixed=$(awk -v t="$total" -v s="$(grep '^test.sh: ' "$log" | awk '{ s += $(NF - 1) } END { print s }')" \
      'BEGIN { printf "%.0f", t - s }')
    echo "    outside the steps (set-up, configure checks): $fixed s"
    echo "  $run projected to $target plug-ins: $((projected + fixed)) s ($(( (projected + fixed + 30) / 60 )) min)"
  } >>"$report"
done

# The costliest plug-ins and build steps of the cold run.
{
  echo
  echo "cold, serial seconds per plug-in (build + sanitizer build | tests + sanitizer tests):"
  cat "$out/cold-build-ninja.txt" "$out/cold-build-asan-ninja.txt" | awk '{ b[$1] += $2 } END { for (g in b) print g, b[g] }' | sort >"$work/b"
  cat "$out/cold-build-ctest.txt" "$out/cold-build-asan-ctest.txt" | awk '{ t[$1] += $2 } END { for (g in t) print g, t[g] }' | sort >"$work/t"
  join -a 1 -e 0 -o 0,1.2,2.2 "$work/b" "$work/t" | sort -k2,2nr |
    awk '{ printf "  %-16s %8.1f | %8.1f\n", $1, $2, $3 }'
  echo
  echo "cold, the 15 costliest build steps (serial s, both builds):"
  cat "$out/cold-build-ninja.txt" | sed 's/^/build /' >"$work/s"
  sed 's/^/asan  /' "$out/cold-build-asan-ninja.txt" >>"$work/s"
  sort -k3,3nr "$work/s" | head -15 | awk '{ printf "  %-6s %7.1f  %s\n", $1, $3, $4 }'
  echo
  echo "cold, the 10 slowest tests (s, both passes):"
  { sed 's/^/build /' "$out/cold-build-ctest.txt"; sed 's/^/asan  /' "$out/cold-build-asan-ctest.txt"; } |
    sort -k3,3nr | head -10 | awk '{ printf "  %-6s %7.1f  %s\n", $1, $3, $4 }'
  echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
} >>"$report"

cat "$report"
echo "logs and report in $out"
