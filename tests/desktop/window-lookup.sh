# Finding the program's windows in a private X session (sourced, not run).
# The id of the newest window shown with exactly the title $1; nothing when there is
# none (a window there one moment may be gone the next: no lookup ends a script).
window_named() { "$(dirname "${BASH_SOURCE[0]}")/x11-window.sh" "$1"; }
shown() { [ -n "$(window_named "$1")" ]; }
# The id of the window that has the keyboard, as the window manager says.
active_window() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# //p'; }
# A command's answer turned round (for a wait on a condition).
not() { ! "$@"; }
