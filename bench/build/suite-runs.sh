#!/usr/bin/env bash
# Runs the whole test suite of a built tree several times in a row, as `make test` runs it (each
# test once), optionally pinned to some cores with a CPU hog on the same cores, and stops at the
# first run with a failure. Says per run the time and what failed.
#
#   bench/build/suite-runs.sh [-c CPUS] [-n RUNS] [--hog N] [BUILD]
#
#   -c CPUS   cores for taskset ("0-3"); default: all
#   -n RUNS   runs in a row (default 5)
#   --hog N   N stress-ng CPU workers on the same cores for the whole time (default none)
#   BUILD     the build folder (default: build beside this script's repository)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(git -C "$here" rev-parse --show-toplevel)/build
cpus=
runs=5
hog=0
while [ $# -gt 0 ]; do
  case "$1" in
    -c) cpus=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    --hog) hog=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "$build" && pwd)
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
jobs=$("${pin[@]}" nproc)
log=$(mktemp -d /tmp/kt-suite-runs.XXXXXX)

hogpid=
if [ "$hog" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is not installed" >&2; exit 2; }
  "${pin[@]}" stress-ng --cpu "$hog" --quiet &
  hogpid=$!
fi
trap '[ -n "$hogpid" ] && kill "$hogpid" 2>/dev/null' EXIT

echo "suite of $build: $runs runs, cores ${cpus:-all} ($jobs jobs), CPU hog: $hog workers; logs in $log"
for i in $(seq "$runs"); do
  start=$(date +%s)
  (cd "$build" && "${pin[@]}" ctest --output-on-failure -j "$jobs" --timeout 600) >"$log/run$i.log" 2>&1
  rc=$?
  echo "run $i: $(($(date +%s) - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg): $(grep -E 'tests passed' "$log/run$i.log")"
  if [ "$rc" -ne 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log/run$i.log"
    exit 1
  fi
done
