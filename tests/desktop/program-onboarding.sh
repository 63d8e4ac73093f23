#!/usr/bin/env bash
# The program in a real X session (run inside tests/desktop/with-xvfb.sh), in a fresh
# home: the onboarding covers the primary screen and Escape closes it (the settings
# window then shows, as no tray host runs); with the
# drive's folder taken by a plain file, the readiness guide shows in front without
# taking the focus. Pictures of both go to the screenshot folder.
# usage: program-onboarding.sh <tarveldrive program> <td_screen_grab> <screenshot folder>
set -euo pipefail
program=$1
grab=$2
shots=$3
mkdir -p "$shots"
home=$(mktemp -d "${TMPDIR:-/tmp}/td-onboarding.XXXXXX")
app=""
cleanup() {
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then kill -KILL "$app" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
trap 'fail "a step failed at line $LINENO"' ERR
fail() {
  echo "program-onboarding: $*" >&2
  echo "--- program log" >&2
  cat "$home"/*.log >&2 || true
  exit 1
}
supp="$(cd "$(dirname "$0")" && pwd)/lsan-desktop.supp"
# Always started in the background: exec makes the job's pid the program's own.
run() {
  local h=$1
  shift
  exec env -i LSAN_OPTIONS="suppressions=$supp" DISPLAY="$DISPLAY" HOME="$h" TARVELDRIVE_HOME="$h" XDG_RUNTIME_DIR="$h/xdg" \
    TARVELDRIVE_LOG_STDERR=1 PATH=/usr/bin:/bin ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} "$program" "$@"
}
until_true() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
source "$(dirname "$0")/window-lookup.sh"
quit() {
  kill -TERM "$app" 2>/dev/null || fail "the program ended before it was asked to quit"
  for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "the program did not quit"
  wait "$app" || fail "the program ended with status $?"
  app=""
}

# A fresh home: the onboarding, full-screen on the primary screen.
first="$home/first"
mkdir -p "$first"
run "$first" 2>"$home/first.log" &
app=$!
until_true shown "tarvel drive" || fail "the onboarding did not show"
# Windows come and go while the program starts: each step asks for the window anew.
geometry() {
  xwininfo -id "$(window_named "tarvel drive")" 2>/dev/null |
    awk '/Width:/{w=$2} /Height:/{h=$2} /Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x","y","w","h}'
}
full_screen() { [ "$(geometry)" = "0,0,1440,900" ]; }
until_true full_screen || fail "the onboarding covers $(geometry), not the screen"
sleep 1.5  # the first page's reveal
"$grab" "$shots/program-onboarding-first-run.png" || fail "no screen picture"
# The window closes on the key's press, so the release may find it gone and xdotool
# report a failure: the program's log says whether the Escape arrived.
escape_closes() {
  grep -q "onboarding closed" "$home/first.log" && return 0
  local w
  w=$(window_named "tarvel drive")
  [ -n "$w" ] && xdotool key --window "$w" Escape 2>/dev/null
  sleep 0.2
  grep -q "onboarding closed" "$home/first.log"
}
until_true escape_closes || fail "Escape did not close the onboarding"
until_true not shown "tarvel drive" ||
  fail "the onboarding window stayed on screen"
# No tray host here: once the onboarding has gone, the settings window shows that the
# program runs (and not before: the first run shows the onboarding alone).
until_true shown "tarvel drive settings" || fail "no window showed after the onboarding closed"
[ "$(grep -c "settings shown at" "$home/first.log")" = 1 ] || fail "the settings window showed beside the onboarding"
quit

# The drive's folder is a plain file: the readiness guide comes up in front.
second="$home/second"
mkdir -p "$second"
echo "not a folder" >"$second/Tarvel Drive"
run "$second" 2>"$home/second.log" &
app=$!
guide=""
guide_shown() {
  guide=$(window_named "turn on the drive")
  [ -n "$guide" ]
}
until_true guide_shown || fail "the readiness guide did not show"
sleep 1
"$grab" "$shots/program-onboarding-fuse-guide.png" || fail "no screen picture"
if xprop -root _NET_ACTIVE_WINDOW | grep -q "$(printf '0x%x' "$guide")"; then
  fail "the guide took the focus"
fi
quit
echo "program-onboarding: ok"
