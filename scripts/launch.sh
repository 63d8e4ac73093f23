#!/usr/bin/env bash
# Starts Tarvel Drive from a build folder: mounts the drive (scripts/mount-drive.sh:
# with no cloud configured, over the demo cloud) and, in a desktop session, starts the
# application with the configuration the drive runs with, so both see the same
# clouds and sign-ins. It waits until the application has taken its single-instance
# socket, or has ended, and says which: on a failure with the reason and where its
# output is, exiting 1 (the drive stays mounted). The login item of a build runs this
# launcher (with --autostart), so a login mounts the drive and starts the application
# the same way.
# usage: scripts/launch.sh [--build FOLDER] [--autostart] [mount point]
#   FOLDER defaults to build/release of this checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
appArgs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --autostart) appArgs+=(--autostart); shift ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || { echo "usage: $0 [--build FOLDER] [--autostart] [mount point]" >&2; exit 2; }
build=$(cd "$build" && pwd)
# Absolute, without looking into it (a hung drive there would block a look).
mountPoint=$(realpath -ms -- "${1:-$HOME/Tarvel Drive}")
"$root/scripts/mount-drive.sh" "$build" "$mountPoint"

app="$build/Tarveldrive/App/tarveldrive"
[ -x "$app" ] || exit 0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "The Tarvel Drive application needs a desktop session (no display here): only the drive runs."
  exit 0
fi
source "$root/scripts/locations.sh"

# The configuration the drive's daemon was started with (the demo's, when it serves
# the demo): the process that runs the file system program for this mount point.
# Fails when no such process is found; then the environment is left as it is.
driveConfig() {
  local dir
  local -a args
  for dir in /proc/[0-9]*; do
    mapfile -d '' -t args 2>/dev/null <"$dir/cmdline" || continue
    [ "${#args[@]}" -eq 3 ] && [ "${args[0]##*/}" = tarveldrive-fs ] && [ "${args[2]}" = "$mountPoint" ] || continue
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | sed -n 's/^TARVELDRIVE_CONFIG=//p' | head -n1
    return 0
  done
  return 1
}
if config=$(driveConfig); then
  if [ -n "$config" ]; then
    export TARVELDRIVE_CONFIG="$config"
  else
    unset TARVELDRIVE_CONFIG
  fi
fi
# The build's own programs, which the application runs by name; its login item runs
# this launcher, not the build's binary.
export PATH="$build/tarveldrive_fs:$build/tarveldrive_mcp:$PATH"
export TARVELDRIVE_LAUNCHER="$root/scripts/launch.sh"

output="$td_data/Logs/application-output.log"
mkdir -p "$td_data/Logs"
socket="$td_runtime/instance.sock"
started=$(mktemp "${TMPDIR:-/tmp}/tarveldrive-start-XXXXXX")
trap 'rm -f "$started"' EXIT
setsid "$app" "${appArgs[@]}" </dev/null >"$output" 2>&1 &
pid=$!

# Up once its socket is newer than the start and its pid file names it; ended once
# the process is gone.
# (Quiet: the shell's own notice of a crash would come before what is said below.)
state=starting
exec 3>&2 2>/dev/null
for _ in $(seq 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    state=ended
    break
  fi
  if [ -S "$socket" ] && [ -n "$(find "$socket" -newer "$started" 2>/dev/null)" ] &&
    [ "$(head -n1 "$td_runtime/tarveldrive.pid" 2>/dev/null)" = "$pid" ]; then
    state=running
    break
  fi
  sleep 0.1
done
status=0
[ "$state" != ended ] || wait "$pid" || status=$?
exec 2>&3 3>&-

case "$state" in
  running)
    echo "The Tarvel Drive application is running (process $pid); quit it from its tray menu or"
    echo "with Ctrl+Q in its window (that also unmounts the drive). It logs to $td_logs;"
    echo "its own output goes to $output."
    ;;
  ended)
    if [ "$status" -eq 0 ]; then
      echo "The Tarvel Drive application was running already; it was asked to come forward."
      exit 0
    fi
    echo "The Tarvel Drive application could not start (exit status $status):" >&2
    grep -v '^[[:space:]]*$' "$output" | tail -n 5 | sed 's/^/  /' >&2
    echo "Its output is in $output; it logs to $td_logs." >&2
    echo "The drive stays mounted at $mountPoint; unmount it with: fusermount3 -u \"$mountPoint\"" >&2
    exit 1
    ;;
  *)
    echo "The Tarvel Drive application (process $pid) has not taken its single-instance socket" >&2
    echo "after 60 s: it may still be starting. Its output is in $output; it logs to $td_logs." >&2
    exit 1
    ;;
esac
