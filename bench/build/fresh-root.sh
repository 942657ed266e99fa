#!/usr/bin/env bash
# Runs `make test` as a fresh machine meets it: a clean Debian 12 root (debootstrap) with Debian's
# minimal /etc/hosts (localhost only) and a host name it does not list, the repository cloned anew
# into root's own home (0700), pinned to some cores, as root. The root stays between runs (so a
# second run finds the packages the first installed, as a machine that ran `make test` once does);
# each run clones again and starts with no build folder, compiler cache or npm cache. Needs root.
#
#   bench/build/fresh-root.sh setup ROOT              debootstrap ROOT (once) and lay its hosts file
#   bench/build/fresh-root.sh run ROOT [-c CPUS] [-b BRANCH] [-n RUNS] [REPO]
#                                                     RUNS runs in a row (default 1) of a fresh
#                                                     clone's `make test` on CPUS (default 0,1),
#                                                     from REPO's BRANCH (default: this repository
#                                                     and its checked-out branch); logs in ROOT/logs
#   bench/build/fresh-root.sh shell ROOT [COMMAND...] a shell (or COMMAND) in the root, as a run
#                                                     sees it, this repository at /mnt/repo
#
# What the root sees: /proc and /sys mounted anew, this machine's /dev and /dev/pts, an empty
# /dev/shm and /run, its root a mount of its own, and its own host name (kt-fresh, in a UTS namespace), in a mount namespace of its own, so
# nothing stays mounted after it; the host's network, which `make test` needs for Debian's and
# npm's packages, with this machine's trust of its registry proxy (its local CA certificates and the
# variables that point tools at the trust store). Only git and make are added to Debian's standard
# system: a person needs them to clone and to type `make test`.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
hostname=kt-fresh

usage() { sed -n '2,22p' "$0"; exit 2; }
[ $# -ge 2 ] || usage
command=$1 root=$(realpath -m "$2")
shift 2
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: needs root (debootstrap, mounts, chroot)" >&2; exit 2; }

setup() {
  if [ ! -x "$root/usr/bin/make" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
    debootstrap --include=git,make bookworm "$root" http://deb.debian.org/debian
  fi
  # Debian's own minimal hosts file and a name of the machine it does not list.
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n' \
    >"$root/etc/hosts"
  echo "$hostname" >"$root/etc/hostname"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The root's apt sources as a new Debian 12 machine's.
  printf 'deb http://deb.debian.org/debian bookworm main\ndeb http://deb.debian.org/debian bookworm-updates main\ndeb http://deb.debian.org/debian-security bookworm-security main\n' \
    >"$root/etc/apt/sources.list"
  # This machine reaches Debian's and npm's registries through a proxy whose certificates its own
  # trust store adds (the certificates only; a new machine of this kind has them too).
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    [ -x "$root/usr/sbin/update-ca-certificates" ] && chroot "$root" update-ca-certificates >/dev/null
  fi
  chmod 700 "$root/root"
  mkdir -p -m 700 "$root/logs"
  echo "fresh-root: $root is ready"
}

# Runs "$@" inside the root, in namespaces of its own (see above), with the repository's git folder
# at /mnt/repo (read-only).
inside() {
  local repo=$1 v
  shift
  # Where this machine's environment names its trust store for the tools (npm among them), as CI
  # inherits it; every other variable is left behind.
  trust=
  for v in NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE GIT_SSL_CAINFO; do
    [ -n "${!v:-}" ] && trust="$trust $v=${!v}"
  done
  export trust
  unshare --mount --uts --propagation private -- bash -c '
    set -e
    root=$1 repo=$2 name=$3
    shift 3
    hostname "$name"
    # The root a mount of its own, as a machine'"'"'s root is (unshare --propagation, as
    # tests/demo/as-user runs it, refuses a root that is not).
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mount -t tmpfs -o mode=755 run "$root/run"
    mkdir -p "$root/mnt/repo"
    if [ -n "$repo" ]; then
      mount --bind "$repo" "$root/mnt/repo"
      mount -o remount,bind,ro "$root/mnt/repo"
    fi
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${trust:+$trust} "$@"' \
    fresh-root "$root" "$repo" "$hostname" "$@"
}

run() {
  local cpus=0,1 branch= runs=1 repo
  repo=$(git -C "$here" rev-parse --show-toplevel)
  while [ $# -gt 0 ]; do
    case "$1" in
      -c) cpus=$2; shift 2 ;;
      -b) branch=$2; shift 2 ;;
      -n) runs=$2; shift 2 ;;
      *) repo=$1; shift ;;
    esac
  done
  [ -n "$branch" ] || branch=$(git -C "$repo" rev-parse --abbrev-ref HEAD)
  local gitdir
  gitdir=$(cd "$repo" && realpath "$(git rev-parse --git-common-dir)")
  [ -x "$root/usr/bin/make" ] || setup
  mkdir -p -m 700 "$root/logs"
  local i
  for i in $(seq "$runs"); do
    local stamp log
    stamp=$(date -u +%Y%m%dT%H%M%SZ)
    log="$root/logs/make-test-$stamp.log"
    echo "fresh-root: run $i of $runs: $branch ($(git -C "$repo" rev-parse --short "$branch")) on cores $cpus, log $log"
    local start rc=0 sampler
    start=$(date +%s)
    # The machine's load once a minute: other work on the other cores still shares memory and disk.
    (while sleep 60; do echo "$(date -u +%H:%M:%S) load $(cut -d' ' -f1-3 /proc/loadavg)"; done) >"$log.load" &
    sampler=$!
    inside "$gitdir" /bin/bash -c '
      set -e
      cd /root
      rm -rf keltrano .cache .ccache .npm .config
      git clone --quiet --branch "$1" file:///mnt/repo keltrano
      cd keltrano
      echo "host name $(hostname), cores $2 ($(taskset -c "$2" nproc) of $(nproc)), commit $(git rev-parse --short HEAD)"
      taskset -c "$2" make test' fresh-root "$branch" "$cpus" >"$log" 2>&1 || rc=$?
    kill "$sampler" 2>/dev/null || true
    echo "fresh-root: run $i: exit $rc in $(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s," \
         "load $(awk '{ print $3 }' "$log.load" | sort -n | sed -n '1p;$p' | paste -sd- -) (1 min, lowest-highest): $(grep -E 'tests passed' "$log" || echo 'no test summary')"
    if [ "$rc" -ne 0 ]; then
      if grep -q 'The following tests FAILED' "$log"; then sed -n '/The following tests FAILED/,$p' "$log"; else tail -n 15 "$log"; fi
      return 1
    fi
  done
}

case "$command" in
  setup) setup ;;
  run) run "$@" ;;
  shell)
    gitdir=$(cd "$(git -C "$here" rev-parse --show-toplevel)" && realpath "$(git rev-parse --git-common-dir)")
    if [ $# -gt 0 ]; then inside "$gitdir" "$@"; else inside "$gitdir" /bin/bash -l; fi ;;
  *) usage ;;
esac
