#!/usr/bin/env bash
# The run command's demo cloud end to end: in a private home with a private mount
# point, mount-drive.sh starts the demo server and mounts the drive; the demo folder
# lists the sample files, each byte-exact; after the unmount the demo server is gone.
# A watchdog aborts a stuck kernel connection and lazily unmounts; the exit trap
# always unmounts and ends the server.
# usage: RunCommandTest.sh <checkout> <build folder>   (exit 77: skipped)
set -euo pipefail
root=$1
build=$2
[ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "skipped: no /dev/fuse here"; exit 77; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "skipped: no session bus (run under scripts/with-test-services.sh)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/td-demo-test-XXXXXX")
mnt="$work/mnt"
mkdir -p "$work/home" "$mnt"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TARVELDRIVE_HOME TARVELDRIVE_CONFIG

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The demo server serving this mount point: the process whose command line names it.
serverPid() {
  local dir args
  for dir in /proc/[0-9]*; do
    args=$(tr '\0' '\n' 2>/dev/null <"$dir/cmdline") || continue
    if grep -qxF "$mnt" <<<"$args" && grep -q 'tarveldrive-demo$' <<<"$args"; then
      echo "${dir#/proc/}"
      return
    fi
  done
}

isMounted() { [ -n "$(findmnt -n -o FSTYPE --mountpoint "$mnt" 2>/dev/null || true)" ]; }

watchdog=""
cleanup() {
  [ -z "$watchdog" ] || kill "$watchdog" 2>/dev/null || true
  if isMounted; then fusermount3 -u -z "$mnt" || true; fi
  local pid
  pid=$(serverPid)
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/demo-samples.sh" "$work/expected"

started=$SECONDS
out=$(timeout 120 "$root/scripts/mount-drive.sh" "$build" "$mnt") || fail "mount-drive.sh: $out"
echo "mounted after $((SECONDS - started)) s"
grep -q "demo cloud" <<<"$out" || fail "the run command did not offer the demo: $out"
isMounted || fail "nothing is mounted at $mnt"
[ "$(findmnt -n -o FSTYPE --mountpoint "$mnt")" = "fuse.tarveldrive" ] || fail "not the drive's mount"

# Watchdog: a stuck connection is aborted, so blocked calls fail instead of hanging.
connection=$(stat -c %d "$mnt")
(
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep 180 &
  nap=$!
  wait "$nap"
  echo 1 >"/sys/fs/fuse/connections/$connection/abort" 2>/dev/null || true
  fusermount3 -u -z "$mnt" 2>/dev/null || true
) >/dev/null 2>&1 &
watchdog=$!

server=$(serverPid)
[ -n "$server" ] || fail "no demo server runs for $mnt"

[ "$(ls "$mnt")" = "Demo Drive" ] || fail "the root lists: $(ls "$mnt")"
diff <(cd "$work/expected" && find . | sort) <(cd "$mnt/Demo Drive" && find . | sort) ||
  fail "the demo folder does not list the sample files"
diff -r "$work/expected" "$mnt/Demo Drive" || fail "a sample file differs"

echo "listed and read after $((SECONDS - started)) s"
fusermount3 -u "$mnt" || fail "the unmount failed"
timeout 60 tail --pid="$server" -f /dev/null || fail "the demo server still runs after the unmount"
echo "the server ended after $((SECONDS - started)) s"
kill "$watchdog" 2>/dev/null || true
watchdog=""
echo "passed"
