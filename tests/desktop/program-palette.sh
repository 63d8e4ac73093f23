#!/usr/bin/env bash
# The program's palette in a real X session (run inside tests/desktop/with-xvfb.sh):
# Ctrl+Alt+F opens it and it takes the keyboard, Escape closes it, the key works with
# Num Lock on too and then closes it again (a toggle), and a click into another window
# closes it. (The palette's screenshots come from the offscreen program tests.)
# usage: program-palette.sh <tarveldrive program>
set -euo pipefail
program=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/td-palette.XXXXXX")
app=""
cleanup() {
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then kill -KILL "$app" 2>/dev/null || true; fi
  xdotool key --clearmodifiers Escape >/dev/null 2>&1 || true
  rm -rf "$home"
}
trap cleanup EXIT
fail() {
  echo "program-palette: $*" >&2
  echo "--- program log" >&2
  cat "$home/app.log" >&2 || true
  exit 1
}
supp="$(cd "$(dirname "$0")" && pwd)/lsan-desktop.supp"
# Run in the background: exec, so that $! is the program itself.
run() {
  exec env -i LSAN_OPTIONS="suppressions=$supp" DISPLAY="$DISPLAY" HOME="$home" TARVELDRIVE_HOME="$home" XDG_RUNTIME_DIR="$home/xdg" \
    TARVELDRIVE_LOG_STDERR=1 PATH=/usr/bin:/bin ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} "$program" "$@"
}
# Waits up to 30 s for a condition (a command).
until_true() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
palette_shown() { shown '^tarvel drive palette$'; }
palette_gone() { ! palette_shown; }
palette_active() {
  local window
  window=$(xdotool search --onlyvisible --name '^tarvel drive palette$' | head -1)
  [ -n "$window" ] && xprop -root _NET_ACTIVE_WINDOW | grep -q "$(printf '0x%x' "$window")"
}
numlock_on() { xset q | grep -q 'Num Lock: *on'; }

run 2>"$home/app.log" &
app=$!
until_true shown '^tarvel drive settings$' || fail "the program did not start"
until_true grep -q "hot key Ctrl+Alt+F registered" "$home/app.log" || fail "the hot key was not registered"

xdotool key --clearmodifiers ctrl+alt+f
until_true palette_shown || fail "Ctrl+Alt+F did not open the palette"
until_true palette_active || fail "the palette shows but does not have the keyboard"
xdotool type --delay 20 "report"
xdotool key Escape
until_true palette_gone || fail "Escape did not close the palette"

xdotool key Num_Lock
until_true numlock_on || fail "Num Lock could not be switched on"
xdotool key --clearmodifiers ctrl+alt+f
until_true palette_shown || fail "Ctrl+Alt+F with Num Lock on did not open the palette"
xdotool key --clearmodifiers ctrl+alt+f
until_true palette_gone || fail "Ctrl+Alt+F again did not close the palette"
xdotool key Num_Lock

# A click into another window takes the keyboard: the palette closes.
xdotool key --clearmodifiers ctrl+alt+f
until_true palette_shown || fail "the palette did not open a third time"
settings=$(xdotool search --onlyvisible --name '^tarvel drive settings$' | head -1)
xdotool windowactivate --sync "$settings" 2>/dev/null || xdotool mousemove --window "$settings" 10 10 click 1
until_true palette_gone || fail "the palette stayed open after another window took the keyboard"

kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end on SIGTERM"
wait "$app" || fail "the program ended with status $?"
app=""
echo "program-palette: ok"
