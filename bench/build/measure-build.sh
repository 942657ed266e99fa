#!/usr/bin/env bash
# Measures what `make test` costs a fresh clone: configure, build and the test suite, pinned to
# some cores, then where the build's time went (bench/build/ninja-times.py). Packages must be
# installed already (scripts/install-deps); the clone's npm packages are installed as `make` does.
#
#   bench/build/measure-build.sh [-c CPUS] [-w WORKDIR] [-t TARGETS] [--ccache] [--no-test] [REPO]
#
#   -c CPUS     cores for taskset, as a list ("0,1", "0-7") or a count N (the first N); default 0,1
#   -w WORKDIR  where the clone goes (default: a new folder under /tmp); kept afterwards
#   -t TARGETS  build only these targets (space-separated), e.g. "kt_appointments tst_apptkit"
#   --ccache    keep ccache (default: off, as on a machine that never built)
#   --no-pch    without precompiled Qt headers (-DKT_PCH=OFF)
#   --no-test   configure and build only
#   REPO        the repository to clone (default: the one this script is in), at its HEAD
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
cpus=0,1
work=
targets=
test=1
ccache=0
pch=ON
while [ $# -gt 0 ]; do
  case "$1" in
    -c) cpus=$2; shift 2 ;;
    -w) work=$2; shift 2 ;;
    -t) targets=$2; shift 2 ;;
    --ccache) ccache=1; shift ;;
    --no-pch) pch=OFF; shift ;;
    --no-test) test=0; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) repo=$1; shift ;;
  esac
done
if [[ "$cpus" =~ ^[0-9]+$ ]]; then cpus="0-$((cpus - 1))"; fi
jobs=$(taskset -c "$cpus" nproc)
testjobs=$((jobs < 4 ? 4 : jobs)) # as the Makefile runs them
work=${work:-$(mktemp -d /tmp/kt-measure.XXXXXX)}
cc=ON
[ "$ccache" = 1 ] || cc=OFF
pin() { taskset -c "$cpus" "$@"; }
seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }

echo "clone of $repo ($(git -C "$repo" rev-parse --short HEAD)) in $work/src; cores $cpus ($jobs jobs);" \
     "ccache $([ "$ccache" = 1 ] && echo on || echo off), precompiled headers $pch"
rm -rf "$work/src"
git clone --quiet --no-hardlinks "$repo" "$work/src"
cd "$work/src"

t0=$(seconds)
# As `make test` does first: packages are there already, so this installs the clone's npm packages.
pin scripts/install-deps >"$work/configure.log" 2>&1
pin cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_CCACHE=$cc -DKT_PCH=$pch >>"$work/configure.log" 2>&1
t1=$(seconds)
# shellcheck disable=SC2086
pin cmake --build build -j "$jobs" ${targets:+--target $targets} >"$work/build.log" 2>&1
t2=$(seconds)
rc=0
if [ "$test" = 1 ]; then
  # As `make test` runs it.
  testrx=
  if [ -n "$targets" ]; then testrx=$(echo "$targets" | tr ' ' '\n' | grep '^tst_' | sed 's/.*/^&$/' | paste -sd'|' || true); fi
  (cd build && pin ctest --output-on-failure -j "$testjobs" --timeout 600 ${testrx:+-R "$testrx"}) >"$work/test.log" 2>&1 || rc=$?
fi
t3=$(seconds)

echo
echo "deps and configure $(elapsed "$t0" "$t1") s, build $(elapsed "$t1" "$t2") s, tests $(elapsed "$t2" "$t3") s" \
     "(whole $(elapsed "$t0" "$t3") s); logs in $work"
if [ "$test" = 1 ]; then
  grep -E "tests passed|Total Test time" "$work/test.log" || true
  echo "slowest tests:"
  grep -E "Test +#[0-9]+: " "$work/test.log" | sed -E 's/.*: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn | head -10 | sed 's/^/  /'
fi
echo
"$here/ninja-times.py" build --top 10
exit "$rc"
