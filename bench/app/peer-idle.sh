#!/bin/bash
# The comparison for bench_idle: the closest open softphone on the same liblinphone (Debian's
# linphone-desktop, package linphone-desktop) registered the same way (UDP, at sipp's registrar
# with the same account), left idle under its own Xvfb. Prints its CPU time per 10 s, all threads,
# the Qt platform and OpenGL integration it ran on (the plugins it loaded), its threads and RSS.
# It starts as a user starts it: on its own display and session bus, in a home of its own, with a
# user's environment alone (none of the caller's Qt, web-engine or test variables, which would
# put it on the offscreen platform or on software rendering).
# Usage: peer-idle.sh [--shown|--iconified] [seconds]   (needs linphone, sipp, Xvfb, dbus-run-session)
#   --shown (the default): its main window open, as bench_idle keeps our shell window shown;
#   --iconified: started in the tray, its window never mapped.
set -eu
window=shown
case "${1:-}" in
--shown) shift ;;
--iconified) window=iconified; shift ;;
--*) echo "unknown option $1" >&2; exit 2 ;;
esac
secs=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
scenario="$here/../../tests/telephony/sipp/server.xml"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kt-peer.XXXXXX")
pids=()
peer=
# The peer first, by its own process id (ending the D-Bus session that started it does not end
# it), then the rest; each waited for.
cleanup() {
    if [ -n "$peer" ] && kill "$peer" 2>/dev/null; then
        for _ in $(seq 1 50); do kill -0 "$peer" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$peer" 2>/dev/null || true
    fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# The peer's home and runtime folder; its settings, data and cache in the home's default places.
home="$tmp/home" runtime="$tmp/run"
mkdir -p "$home/.config/linphone" "$home/.local/share" "$home/.cache" "$runtime"
chmod 700 "$runtime"
port=$(python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
sipp -sf "$scenario" -i 127.0.0.1 -p "$port" -nostdin -trace_msg -message_file "$tmp/sipp.log" \
    -timeout "$((secs + 60))s" >/dev/null 2>&1 &
pids+=($!)
cat > "$home/.config/linphone/linphonerc" <<RC
[sip]
sip_port=-1
sip_tcp_port=-1
sip_tls_port=-1
default_proxy=0
[proxy_0]
reg_proxy=<sip:127.0.0.1:$port;transport=udp>
reg_identity="Front Desk" <sip:1001@127.0.0.1>
reg_expires=300
reg_sendregister=1
publish=0
[auth_info_0]
username=1001
passwd=secret
realm=keltrano.test
domain=127.0.0.1
RC
exec 5<> <(:)
# On a display number of its own on the machine (tests/support/x-server says why).
"$here/../../tests/support/x-server" -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 display <&5
args=()
[ "$window" = iconified ] && args+=(--iconified)
# The shell in between writes the peer's own process id before it becomes linphone. Each one
# ends with its parent, so that the peer goes also when this script is killed outright.
env -i HOME="$home" USER="$(id -un)" LOGNAME="$(id -un)" SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin \
    LANG="${LANG:-C.UTF-8}" DISPLAY=":$display" XDG_RUNTIME_DIR="$runtime" XDG_SESSION_TYPE=x11 \
    setpriv --pdeathsig TERM dbus-run-session -- \
    sh -c 'echo $$ >"$0"; exec setpriv --pdeathsig TERM linphone "$@"' "$tmp/peer.pid" "${args[@]}" \
    >"$tmp/linphone.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$tmp/peer.pid" ] && break; sleep 0.1; done
peer=$(cat "$tmp/peer.pid" 2>/dev/null || true)
[ -n "$peer" ] || { echo "the peer did not start" >&2; exit 1; }
# Registered, then what follows the first registration settles, as bench_idle waits.
for _ in $(seq 1 150); do
    grep -q "^SIP/2.0 200" "$tmp/sipp.log" 2>/dev/null && break
    sleep 0.2
done
grep -q "^SIP/2.0 200" "$tmp/sipp.log" || { echo "the peer did not register" >&2; exit 1; }
sleep 5
hz=$(getconf CLK_TCK)
t0=$(awk '{print $14+$15}' "/proc/$peer/stat")
sleep "$secs"
t1=$(awk '{print $14+$15}' "/proc/$peer/stat")
# The plugins it loaded say what it ran on (bench_idle reads its own the same way).
maps=$(cat "/proc/$peer/maps")
platform=$(grep -oE '/platforms/libq[a-z0-9_-]+\.so' <<<"$maps" | head -n1 | sed -E 's|.*/libq||; s|\.so$||')
gl=$(grep -oE '/xcbglintegrations/libqxcb-[a-z0-9_-]+-integration\.so' <<<"$maps" | head -n1 |
    sed -E 's|.*/libqxcb-||; s|-integration\.so$||')
echo "peer window: $window"
echo "peer platform: ${platform:-unknown}, OpenGL integration ${gl:-none}"
awk '/^Threads:/ {t = $2} /^VmRSS:/ {r = $2} END {printf "peer at rest: %d threads, RSS %.1f MiB\n", t, r / 1024}' \
    "/proc/$peer/status"
python3 -c "print('peer CPU ms per 10 s: %.1f' % (($t1 - $t0) * 1000.0 / $hz * 10.0 / $secs))"
