#!/usr/bin/env bash
# Memory of the OpenGL start-up choices under Xvfb (xcb, Mesa's software GL): the program itself
# idle (not paired, no web page; it now chooses "none" itself unless told otherwise), and bench_video (the call manager with signaling registered, the
# engine page on first use, the page showing the fake camera) for each of:
#   share      AA_ShareOpenGLContexts set (as main does), GLX
#   noshare    attribute not set, GLX
#   none       QT_XCB_GL_INTEGRATION=none with Qt Quick's software back end, attribute set
#   none-noshare
# (QT_XCB_GL_INTEGRATION=none alone crashes the web view: its Qt Quick widget finds no OpenGL.)
# Usage: bench/video/gl-cost.sh <build folder> [output folder for screenshots]
set -u
build=$(cd "${1:?build folder}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${2:-$(mktemp -d)}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run" KT_TEST_TMP="$tmp" KT_SOURCE_DIR="$src"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=xcb QT_MEDIA_BACKEND=ffmpeg
exec 3>"$tmp/display"
# On a display number of its own on the machine (tests/support/x-server says why).
"$src/tests/support/x-server" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"

program_rss() { # RSS (MiB) and threads of the program 8 s after start
  env "$@" dbus-run-session -- "$build/src/keltrano-voice" >"$tmp/program.log" 2>&1 &
  local runner=$! pid=""
  for _ in $(seq 100); do pid=$(pgrep -n -x keltrano-voice || true); [[ -n "$pid" ]] && break; sleep 0.1; done
  sleep 8
  local rss threads
  rss=$(awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$pid/status")
  threads=$(awk '/Threads/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null; wait "$runner" 2>/dev/null
  rm -rf "$HOME/.config/Keltrano" "$HOME/.local/share/KeltranoVoice"
  echo "$rss MiB, $threads threads"
}

for config in share noshare none none-noshare; do
  envs=(QT_XCB_GL_INTEGRATION=xcb_glx); flags=()
  [[ $config == none* ]] && envs=(QT_XCB_GL_INTEGRATION=none QT_QUICK_BACKEND=software)
  [[ $config == *noshare ]] && flags+=(--no-share-gl)
  echo "== $config"
  [[ $config == share || $config == none ]] && echo "program idle: $(program_rss "${envs[@]}" KT_BENCH=1)"
  env "${envs[@]}" "$build/bench/video/bench_video" "${flags[@]}" --video "$out/video-$config.png" 2>"$out/video-$config.log"
done
echo "== the program as it starts by itself: $(program_rss KT_BENCH=1)"
echo "screenshots in $out"
