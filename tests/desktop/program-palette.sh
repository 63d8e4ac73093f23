#!/usr/bin/env bash
# The program's palette in a real X session (run inside tests/desktop/with-xvfb.sh):
# Ctrl+Alt+F opens it and it takes the keyboard, Escape closes it, the key works with
# Num Lock on too and then closes it again (a toggle), and a click into another window
# closes it. (The palette's screenshots come from the offscreen program tests.)
# usage: program-palette.sh <tarveldrive program>
set -euo pipefail
name=program-palette
program=$1
source "$(dirname "$0")/program-session.sh"
palette_shown() { shown 'tarvel drive palette'; }
palette_gone() { ! palette_shown; }
# Whether the window named $1 has the keyboard.
active() {
  local window
  window=$(window_named "$1")
  [ -n "$window" ] && [ "$(active_window)" = "$window" ]
}
# For a failure's message: the window that has the keyboard instead.
active_name() { xprop -id "$(active_window)" WM_NAME 2>/dev/null || echo "none"; }
palette_active() { active 'tarvel drive palette'; }
numlock_on() { xset q | grep -q 'Num Lock: *on'; }
# Once the palette closed, the window manager hands the keyboard back to the settings
# window; under load that can come late and take it from a palette opened again at
# once, so the next key waits for it (a person's next key press comes later anyway).
settings_active() { active 'tarvel drive settings'; }

onboarded
start
until_true shown 'tarvel drive settings' || fail "the program did not start"
until_true logged "hot key Ctrl+Alt+F registered" || fail "the hot key was not registered"

xdotool key --clearmodifiers ctrl+alt+f
until_true palette_shown || fail "Ctrl+Alt+F did not open the palette"
until_true palette_active || fail "the palette shows but does not have the keyboard ($(active_name) has it)"
xdotool type --delay 20 "report"
xdotool key Escape
until_true palette_gone || fail "Escape did not close the palette"
until_true settings_active || fail "the settings window did not get the keyboard back ($(active_name) has it)"

xdotool key Num_Lock
until_true numlock_on || fail "Num Lock could not be switched on"
xdotool key --clearmodifiers ctrl+alt+f
until_true palette_shown || fail "Ctrl+Alt+F with Num Lock on did not open the palette"
xdotool key --clearmodifiers ctrl+alt+f
until_true palette_gone || fail "Ctrl+Alt+F again did not close the palette"
until_true settings_active || fail "the settings window did not get the keyboard back ($(active_name) has it)"
xdotool key Num_Lock

# A click into another window takes the keyboard: the palette closes.
xdotool key --clearmodifiers ctrl+alt+f
until_true palette_shown || fail "the palette did not open a third time"
settings=$(window_named 'tarvel drive settings')
xdotool windowactivate --sync "$settings" 2>/dev/null || xdotool mousemove --window "$settings" 10 10 click 1
until_true palette_gone || fail "the palette stayed open after another window took the keyboard"

kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end on SIGTERM"
wait "$app" || fail "the program ended with status $?"
app=""
echo "program-palette: ok"
