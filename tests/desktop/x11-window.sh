#!/usr/bin/env bash
# Prints the id of the newest window the window manager shows whose title (WM_NAME)
# is exactly $1; nothing when there is none. Asked of the manager's client list, one
# window at a time: a walk of the whole window tree (xdotool search) fails outright
# whenever a window goes away during it, which a loaded session's frames do.
# usage: tests/desktop/x11-window.sh <title>
set -uo pipefail
found=""
for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p' | tr -d ,); do
  xprop -id "$w" WM_NAME 2>/dev/null | grep -qxF "WM_NAME(STRING) = \"$1\"" && found=$w
done
[ -n "$found" ] && echo "$found"
exit 0
