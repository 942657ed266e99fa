#!/bin/bash
# The SIP soak over many fresh seeds at once, each run in a network namespace of its own, so that
# its engine, registrar and far ends have loopback ports nobody else on the machine shares (the
# engine takes 5060 there), and nothing of it meets other SIP tests:
#   bench/sip/soak-run.sh [-j JOBS] [-n CASES] [-s FIRST_SEED] [-l SHAPES] [-o DIR] [-b BUILD]
# JOBS runs at once (8), CASES in all (10000, shared out), seeds FIRST_SEED, FIRST_SEED+1, … (from
# the clock unless given), SHAPES for --leave-out ("none" unless given: every shape), results in
# DIR (/tmp/sipsoak-FIRST_SEED). It builds bench_sipsoak first, prints each run's summary and the
# figures of all of them, and exits 1 when any run found a fault.
# Network namespaces need root (or unprivileged user namespaces); without them the runs go one
# after another under the machine's SIP test lock, as SIP tests do.
set -u
cd "$(dirname "$0")/../.."
jobs=8 cases=10000 seed=$(( $(date +%s) % 100000000 )) leave=none out= build=build
while getopts "j:n:s:l:o:b:" opt; do
  case $opt in
    j) jobs=$OPTARG ;; n) cases=$OPTARG ;; s) seed=$OPTARG ;; l) leave=$OPTARG ;; o) out=$OPTARG ;; b) build=$OPTARG ;;
    *) sed -n 2,12p "$0"; exit 2 ;;
  esac
done
out=${out:-/tmp/sipsoak-$seed}
mkdir -p "$out"
cmake --build "$build" --target bench_sipsoak >/dev/null || { echo "soak-run: bench_sipsoak does not build"; exit 2; }
soak=$(realpath "$build/bench/sip/bench_sipsoak")

own_net() { unshare --net true 2>/dev/null && echo "unshare --net" || { unshare -rn true 2>/dev/null && echo "unshare -rn"; }; }
net=$(own_net)
if [ -z "$net" ]; then
  echo "soak-run: no network namespace can be made here: the runs go one after another under /tmp/kt-sip-tests.lock"
  jobs=1
fi
per=$(( (cases + jobs - 1) / jobs ))
echo "soak-run: $cases cases in $jobs runs of $per, seeds $seed..$(( seed + jobs - 1 )), left out: $leave, results in $out"
for (( i = 0; i < jobs; i++ )); do
  s=$(( seed + i ))
  args=(--seed "$s" --count "$per" --leave-out "$leave" --out "$out/seed-$s" --max-faults 50)
  if [ -n "$net" ]; then
    $net sh -c 'ip link set lo up && exec "$@"' sh tests/support/run-test "$soak" "${args[@]}" >"$out/seed-$s.txt" 2>&1 &
  else
    flock /tmp/kt-sip-tests.lock tests/support/run-test "$soak" "${args[@]}" >"$out/seed-$s.txt" 2>&1
  fi
done
wait

# The figures of all runs.
total() { grep -h "$1" "$out"/seed-*.txt | sed -E "s/$2/\\1/" | awk '{ s += $1 } END { print s + 0 }'; }
for f in "$out"/seed-*.txt; do echo "== ${f##*/}"; sed -n '/bench_sipsoak summary/,$p' "$f"; grep -h "^FAULT" "$f"; done
echo
echo "soak-run: seeds $seed..$(( seed + jobs - 1 ))"
echo "  cases $(total '^  cases ' '^  cases ([0-9]+),.*'), datagrams sent $(total '^  cases ' '.*datagrams sent ([0-9]+),.*'), engine starts $(total 'engine starts' '.*engine starts ([0-9]+).*')"
echo "  calls answered by the engine's user $(total '^  calls answered' '.*answered: ([0-9]+) by.*'), by the soak's far ends $(total '^  calls answered' '.*user, ([0-9]+) by.*')"
echo "  deaths $(grep -h '^FAULT' "$out"/seed-*.txt | grep -c '(death)'), hangs $(grep -h '^FAULT' "$out"/seed-*.txt | grep -c '(hang)'), memory $(grep -h '^FAULT' "$out"/seed-*.txt | grep -c '(memory')"
echo "  engine memory after each pass (MiB), lowest and highest: $(grep -h 'memory after each pass' "$out"/seed-*.txt | sed 's/.*: //' | tr ' ' '\n' | grep . | sort -n | sed -n '1p;$p' | tr '\n' ' ')"
echo "  worst registrar OPTIONS: $(grep -h 'registrar OPTIONS' "$out"/seed-*.txt | sed -E 's/.*worst ([0-9]+) ms/\1/' | sort -n | tail -1) ms"
grep -q '^FAULT' "$out"/seed-*.txt && { echo "FAIL (faults written under $out)"; exit 1; }
echo CLEAN
