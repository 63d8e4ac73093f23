#!/usr/bin/env bash
# The theme switched in the running program's settings window (run inside
# tests/desktop/with-xvfb.sh): a click on "night" applies it at once (the window's
# backdrop turns dark), stores it in the shared settings suite only, and a restart
# starts in night. usage: program-theme.sh <tarveldrive program> <td_screen_grab>
set -euo pipefail
name=program-theme
program=$1
grab=$2
source "$(dirname "$0")/program-session.sh"
# The lightness (0-255) of the screen's pixel at x, y.
lightness() { "$grab" "$home/screen.png" "$1" "$2"; }
# The settings window's backdrop, right of the sidebar and above the pane's title.
backdrop() {
  local window geometry x y
  window=$(window_named 'tarvel drive settings')
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  lightness $((X + 600)) $((Y + 20))
}
dark() { [ "$(backdrop)" -lt 60 ]; }
light() { [ "$(backdrop)" -gt 200 ]; }

onboarded
start
until_true shown 'tarvel drive settings' || fail "the program did not start"
until_true light || fail "the settings window does not start light ($(backdrop))"
settings=$(window_named 'tarvel drive settings')
xdotool windowactivate --sync "$settings" 2>/dev/null || true
# "night" in the appearance picker: the first card holds the set-up steps, the
# appearance row comes next.
xdotool mousemove --window "$settings" 567 474 click 1
until_true logged "theme set to night" || fail "the click on night reached nothing"
until_true dark || fail "night did not apply at once ($(backdrop))"
grep -q '"theme"' "$home/config/tarveldrive-app.json" && fail "the theme went to the application's own defaults"
grep -rq '"theme": *"night"' "$home/config" || fail "night was not stored in the shared suite"

kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || fail "the program ended with status $?"
start
until_true shown 'tarvel drive settings' || fail "the program did not start again"
until_true logged "theme night" || fail "the restart did not read night"
until_true dark || fail "the restarted program is not in night ($(backdrop))"
kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || fail "the program ended with status $?"
app=""
echo "program-theme: ok"
