#!/usr/bin/env bash
# The program in a real X session (run inside tests/desktop/with-xvfb.sh): the settings
# window's title as the title bar shows it, its Ctrl shortcuts reach their commands, the settings window's sidebar switches panes, a second launch brings the running copy's window
# forward (the window manager's _NET_ACTIVE_WINDOW names it), and Ctrl+Q quits.
# usage: program-shortcuts.sh <tarveldrive program>
set -euo pipefail
name=program-shortcuts
program=$1
source "$(dirname "$0")/program-session.sh"
active() { [ "$(active_window)" = "$window" ]; }
visible() { shown 'tarvel drive settings'; }

onboarded
start
until_true visible || fail "the window did not show"
window=$(window_named 'tarvel drive settings')
# The title bar reads the window's own title, with nothing appended to it.
net_name=$(xprop -id "$window" _NET_WM_NAME)
[ "$net_name" = '_NET_WM_NAME(UTF8_STRING) = "tarvel drive settings"' ] || fail "the title bar reads: $net_name"
xdotool windowactivate --sync "$window"
until_true active || fail "the window could not be activated"

xdotool key --clearmodifiers ctrl+comma
until_true logged "command settings" || fail "Ctrl+, did not reach the settings command"
until_true logged "settings shown at general" || fail "Ctrl+, did not show the settings window"
# The sidebar's third row (34 px rows 2 px apart below a 40 px margin) is storage.
xdotool mousemove --window "$window" 100 129 click 1
until_true logged "settings pane storage" || fail "a click on the sidebar did not show the storage pane"
xdotool key --clearmodifiers ctrl+m
until_true logged "command minimize" || fail "Ctrl+M did not reach the minimize command"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowmap --sync "$window"
until_true active || fail "the window could not be activated again"
xdotool key --clearmodifiers ctrl+h
until_true logged "command hide" || fail "Ctrl+H did not reach the hide command"
until_true not visible ||
  fail "Ctrl+H left the window shown"

# A second launch only hands over "come forward" and ends; the running copy's
# window shows again and becomes the active window.
run 2>"$home/second.log" || fail "the second launch failed: $(cat "$home/second.log")"
until_true visible || fail "the second launch did not bring the window back"
window=$(window_named 'tarvel drive settings')
until_true active || fail "the window shows but is not the active window"

xdotool key --clearmodifiers ctrl+q
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not quit"
wait "$app" || fail "the program ended with status $?"
app=""
logged "command quit" || fail "Ctrl+Q did not reach the quit command"
echo "program-shortcuts: ok"
