#!/usr/bin/env bash
# Runs a command inside a private X session: Xvfb on a free display, the openbox
# window manager and, with --tray, a tray host (trayer). Everything started here is
# ended when the command ends (or after TD_XVFB_LIMIT seconds, 600 by default).
# usage: tests/desktop/with-xvfb.sh [--tray] [--screen WxH] [--screens N] command [args...]
# With --screens 2 the one X screen is 2W wide and RandR reports two monitors side by side
# (plus the output's own monitor spanning both, which Xvfb cannot drop).
set -euo pipefail
tray=0
size=1440x900
screens=1
while [ $# -gt 0 ]; do
  case "$1" in
    --tray) tray=1; shift ;;
    --screen) size=$2; shift 2 ;;
    --screens) screens=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "with-xvfb: no command" >&2; exit 2; }
for tool in Xvfb openbox xprop xset; do
  command -v "$tool" >/dev/null || { echo "with-xvfb: $tool is missing (scripts/install-deps.sh --test-clients)" >&2; exit 2; }
done
width=${size%x*}
height=${size#*x}
state=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT

unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# The window manager is up once it names itself on the root window.
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# One X server and its window manager. With many sessions starting and ending at once
# the window manager now and then cannot open the display it was given and ends: then
# another session is started in its place.
xvfb=""
wm=""
start_session() {
  rm -f "$state/display"
  exec 3>"$state/display"
  Xvfb -displayfd 3 -screen 0 "$((width * screens))x${height}x24" -nolisten tcp -nolisten unix +extension RANDR \
    >"$state/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
  [ -s "$state/display" ] || return 1
  export DISPLAY=":$(head -n1 "$state/display")"
  openbox >"$state/openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
  # A loaded machine can take seconds to start it; one that ended will not come.
  for _ in $(seq 600); do
    wm_up && return 0
    kill -0 "$wm" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
started=0
for _ in 1 2 3; do
  start_session && { started=1; break; }
  for pid in $xvfb $wm; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
done
[ "$started" = 1 ] || {
  cat "$state/xvfb.log" "$state/openbox.log" >&2 2>/dev/null
  echo "with-xvfb: no X server with a window manager started" >&2
  exit 1
}

# After the window manager: its start resets the screen's monitors.
if [ "$screens" -gt 1 ] && command -v xrandr >/dev/null; then
  for i in $(seq 0 $((screens - 1))); do
    xrandr --setmonitor "monitor$i" "${width}/380x${height}/240+$((i * width))+0" none >/dev/null 2>&1 || true
  done
fi

# No key repeat: on a loaded machine a synthetic key's release can come after the
# repeat delay, and the server would press it again into whatever window is next.
xset r off

if [ "$tray" -eq 1 ]; then
  command -v trayer >/dev/null || { echo "with-xvfb: trayer is missing" >&2; exit 2; }
  trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true >"$state/trayer.log" 2>&1 &
  pids+=($!)
  # The tray host owns the system tray selection once it is ready.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && \
      [ -n "$(xdotool search --class trayer 2>/dev/null || true)" ] && break
    sleep 0.1
  done
fi

timeout --kill-after=10 "${TD_XVFB_LIMIT:-600}" "$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
exit "$status"
