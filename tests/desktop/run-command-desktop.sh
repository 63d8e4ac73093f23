#!/usr/bin/env bash
# The run command's desktop path (scripts/launch.sh, after the build) in a private X
# session with a tray host (run inside tests/desktop/with-xvfb.sh --tray), on a fresh
# home with no cloud configured, one case per run:
#   desktop    the drive is mounted over the demo cloud and the application starts:
#              the command says it runs only once its socket is taken, the process it
#              names runs with the drive's (the demo's) configuration, finds the demo
#              signed in, and writes a login item that runs the launcher; a quit ends
#              the application and unmounts the drive.
#   unmounted  the drive is unmounted from outside (fusermount3 -u) while the
#              application runs: the settings window shows it off, the application
#              keeps running and does not mount it again behind the user's back.
#   noDisplay  the display cannot be opened: the command says the application could
#              not start, with the reason and where its output is, exits 1 and leaves
#              the drive mounted, as it says.
# usage: run-command-desktop.sh <checkout> <build folder> <case>   (exit 77: skipped)
set -euo pipefail
root=$1
build=$2
kase=$3
[ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "skipped: no /dev/fuse here"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "skipped: no X session (run under tests/desktop/with-xvfb.sh)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/td-run-desktop-XXXXXX")
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TARVELDRIVE_HOME TARVELDRIVE_CONFIG \
  WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
export LSAN_OPTIONS="suppressions=$root/tests/desktop/lsan-desktop.supp"
export TARVELDRIVE_LOG_STDERR=1
mnt="$HOME/Tarvel Drive"
runtime="$HOME/.cache/tarveldrive/run"
output="$HOME/.local/share/tarveldrive/Logs/application-output.log"

fail() {
  echo "FAILED ($kase): $*" >&2
  echo "--- the application's output" >&2
  cat "$output" >&2 2>/dev/null || true
  exit 1
}
isMounted() { [ -n "$(findmnt -n -o FSTYPE --mountpoint "$mnt" 2>/dev/null || true)" ]; }
# The processes of this home: the demo server, the drive's daemon, the application.
ours() {
  local dir
  for dir in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "HOME=$HOME" && echo "${dir#/proc/}"
  done
  return 0
}
cleanup() {
  local pid
  for pid in $(ours); do [ "$pid" = $$ ] || kill "$pid" 2>/dev/null || true; done
  if isMounted; then fusermount3 -u -z "$mnt" || true; fi
  for pid in $(ours); do [ "$pid" = $$ ] || kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
until_true() {
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
logged() { grep -qF -- "$1" "$output" 2>/dev/null; }

# Runs the command, which must say the application runs; sets `pid` to its process.
started() {
  local status=0
  out=$(timeout 300 "$root/scripts/launch.sh" --build "$build" 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || fail "the command exited $status"
  isMounted || fail "nothing is mounted at $mnt"
  pid=$(sed -n 's/.*is running (process \([0-9]*\)).*/\1/p' <<<"$out")
  [ -n "$pid" ] || fail "the command did not say the application runs"
}

case "$kase" in
  desktop)
    started
    kill -0 "$pid" 2>/dev/null || fail "the process it named does not run"
    [ -S "$runtime/instance.sock" ] || fail "the application has no socket"
    grep -qF "$output" <<<"$out" || fail "the command did not say where the output goes"
    config=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^TARVELDRIVE_CONFIG=//p')
    [ "$config" = "$runtime/demo-config.json" ] || fail "the application runs with the configuration '$config'"

    until_true logged "cloud google-de0de0de is signed" || fail "the application did not look at the demo's sign-in"
    ! logged "cloud google-de0de0de is signed out" || fail "the application finds the demo signed out"
    logged "cloud google-de0de0de is signed in" || fail "the application does not find the demo signed in"

    entry="$HOME/.config/autostart/tarveldrive.desktop"
    until_true test -f "$entry" || fail "no login item was written"
    grep -qxF "Exec=\"$root/scripts/launch.sh\" --autostart" "$entry" ||
      fail "the login item runs: $(grep '^Exec=' "$entry")"

    kill -TERM "$pid"
    timeout 60 tail --pid="$pid" -f /dev/null || fail "the application did not end on a quit"
    ! isMounted || fail "the quit left the drive mounted"
    ;;
  unmounted)
    # Onboarded, so the drive is ready to mount and the job loop would mount it again.
    mkdir -p "$HOME/.config/tarveldrive"
    printf '{"onboarded": true, "popoverShownOnce": true}' >"$HOME/.config/tarveldrive/tarveldrive-app.json"
    started
    until_true logged "cloud google-de0de0de is signed in" || fail "the application did not find the demo signed in"
    # An unmount before the application first looked is one it cannot tell from none.
    until_true logged "the drive is seen mounted" || fail "the application never saw the drive mounted"
    fusermount3 -u "$mnt" || fail "the unmount failed"
    until_true logged "remount check: the drive stays off" || fail "the job loop did not leave the drive off"
    # A later launch brings the settings window forward, which follows the mount.
    "$build/Tarveldrive/App/tarveldrive" || fail "a second launch failed"
    until_true logged "the drive shows as off" || fail "the application does not show the drive as off"
    [ "$(grep -o 'the drive shows as o[nf]*' "$output" | tail -n1)" = "the drive shows as off" ] ||
      fail "the drive shows as on after it went"
    kill -0 "$pid" 2>/dev/null || fail "the application ended"
    ! isMounted || fail "the drive was mounted again"
    ! logged "volume mounted on retry" || fail "the job loop mounted the drive again"
    ;;
  noDisplay)
    status=0
    out=$(DISPLAY=:65000 timeout 300 "$root/scripts/launch.sh" --build "$build" 2>&1) || status=$?
    echo "$out"
    [ "$status" -eq 1 ] || fail "the command exited $status"
    ! grep -q "is running" <<<"$out" || fail "the command said the application runs"
    grep -qF "The Tarvel Drive application could not start" <<<"$out" || fail "the command did not say it failed"
    grep -qi "could not connect to display" <<<"$out" || fail "the command did not give the reason"
    grep -qF "Its output is in $output" <<<"$out" || fail "the command did not say where the output is"
    isMounted || fail "the drive is not mounted, though the command says it stays"
    grep -qF "The drive stays mounted at $mnt" <<<"$out" || fail "the command did not say the drive stays mounted"
    ;;
  *) fail "unknown case" ;;
esac
echo "passed"
