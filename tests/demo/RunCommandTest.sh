#!/usr/bin/env bash
# The run command's demo cloud end to end, in a private home with a private mount
# point, one case per run:
#   keyring       a desktop session's bus and keyring (the test services' own)
#   noBus         no session bus at all (a server, a container, an SSH login)
#   busEndsEarly  a bus with an unlocked keyring that ends as soon as the run
#                 command returns, before anything is read
#   demoFails     the demo cannot start (its runtime folder cannot be made)
#   notShown      the file system cannot sign the demo in
# In the first three, mount-drive.sh starts the demo server and mounts the drive; the
# demo folder lists the sample files, each byte-exact; the demo's sign-in is in its
# own private files and nowhere else; after the unmount the demo server is gone and
# so are its configuration and sign-in. In the last two the command says why, exits
# non-zero and leaves nothing mounted and no server running.
# A watchdog aborts a stuck kernel connection and lazily unmounts; the exit trap
# always unmounts and ends the server.
# usage: RunCommandTest.sh <checkout> <build folder> <case>   (exit 77: skipped)
set -euo pipefail
root=$1
build=$2
kase=$3
[ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "skipped: no /dev/fuse here"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/td-demo-test-XXXXXX")
mnt="$work/mnt"
mkdir -p "$work/home" "$mnt"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TARVELDRIVE_HOME TARVELDRIVE_CONFIG DISPLAY
runtime="$HOME/.cache/tarveldrive/run"

fail() {
  echo "FAILED ($kase): $*" >&2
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
runCommand=("$root/scripts/mount-drive.sh" "$build" "$mnt")

# The cases where the drive must not claim success, but say why (`reason`) and not
# what did not happen (`not`).
failing() {
  local reason=$1 not=$2 out status=0
  shift 2
  out=$(timeout 120 "$@" "${runCommand[@]}" 2>&1) || status=$?
  echo "$out"
  grep -qF "$reason" <<<"$out" || fail "the run command did not say: $reason"
  ! grep -qF "$not" <<<"$out" || fail "the run command said: $not"
  [ "$status" -ne 0 ] || fail "the run command exited 0"
  [ "$status" -ne 124 ] || fail "the run command did not finish"
  ! grep -q "Tarvel Drive is mounted at" <<<"$out" || fail "the run command said the drive is mounted"
  ! isMounted || fail "something is left mounted at $mnt"
  [ -z "$(serverPid)" ] || fail "a demo server still runs"
  [ ! -e "$runtime/demo-secrets" ] || fail "the demo's sign-in was left behind"
  echo "passed"
  exit 0
}
case "$kase" in
  demoFails)
    # Where the runtime folder should be, there is a file.
    mkdir -p "$(dirname "$runtime")"
    touch "$runtime"
    failing "The demo cloud could not start" "The drive was mounted" env -u DBUS_SESSION_BUS_ADDRESS
    ;;
  notShown)
    # The same programs, but the file system looks for the sign-in in an empty folder.
    fake="$work/build"
    mkdir -p "$fake/demo" "$fake/tarveldrive_fs" "$work/empty"
    ln -s "$build/demo/tarveldrive-demo" "$fake/demo/tarveldrive-demo"
    cat >"$fake/tarveldrive_fs/tarveldrive-fs" <<SCRIPT
#!/usr/bin/env bash
sed 's|"TDSecretsFolder": ".*"|"TDSecretsFolder": "$work/empty"|' "\$TARVELDRIVE_CONFIG" >"$work/elsewhere.json"
TARVELDRIVE_CONFIG="$work/elsewhere.json" exec "$build/tarveldrive_fs/tarveldrive-fs" "\$@"
SCRIPT
    chmod +x "$fake/tarveldrive_fs/tarveldrive-fs"
    runCommand=("$root/scripts/mount-drive.sh" "$fake" "$mnt")
    failing "does not show the demo's sample" "could not start" env -u DBUS_SESSION_BUS_ADDRESS
    ;;
  keyring)
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "skipped: no session bus (run under scripts/with-test-services.sh)"; exit 77; }
    start=()
    ;;
  noBus) start=(env -u DBUS_SESSION_BUS_ADDRESS) ;;
  busEndsEarly)
    command -v dbus-send >/dev/null || { echo "skipped: dbus-send is missing"; exit 77; }
    # The bus and its keyring end with the command they run; the address is kept to
    # show that afterwards.
    start=("$root/scripts/with-test-services.sh" bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$0"; exec "$@"' "$work/bus")
    ;;
  *) fail "unknown case" ;;
esac

started=$SECONDS
out=$(timeout 120 "${start[@]}" "${runCommand[@]}") || fail "mount-drive.sh: $out"
echo "mounted after $((SECONDS - started)) s"
grep -q "demo cloud" <<<"$out" || fail "the run command did not offer the demo: $out"
isMounted || fail "nothing is mounted at $mnt"
[ "$(findmnt -n -o FSTYPE --mountpoint "$mnt")" = "fuse.tarveldrive" ] || fail "not the drive's mount"
if [ "$kase" = busEndsEarly ]; then
  bus=$(cat "$work/bus")
  [ -n "$bus" ] || fail "the run command had no bus"
  ! dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.Peer.Ping \
    >/dev/null 2>&1 || fail "the run command's bus still answers"
fi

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

# The sign-in: private files beside the demo's configuration, not the user's own.
secrets="$runtime/demo-secrets"
[ "$(stat -c %a "$runtime/demo-config.json")" = 600 ] || fail "the demo's configuration is not private"
[ "$(stat -c %a "$secrets")" = 700 ] || fail "the demo's sign-in folder is not private"
[ -n "$(find "$secrets" -type f)" ] || fail "no sign-in in the demo's folder"
[ -z "$(find "$secrets" -type f ! -perm 600)" ] || fail "a sign-in file is not private: $(find "$secrets" -type f ! -perm 600)"
[ -z "$(find "$HOME" -path "$secrets" -prune -o -path '*/secrets/*' -type f -print)" ] ||
  fail "a secret was kept outside the demo's folder"

[ "$(ls "$mnt")" = "Demo Drive" ] || fail "the root lists: $(ls "$mnt")"
diff <(cd "$work/expected" && find . | sort) <(cd "$mnt/Demo Drive" && find . | sort) ||
  fail "the demo folder does not list the sample files"
diff -r "$work/expected" "$mnt/Demo Drive" || fail "a sample file differs"
# The root and the top folder show a time, not 1970.
for folder in "$mnt" "$mnt/Demo Drive"; do
  [ "$(stat -c %Y "$folder")" -gt 946684800 ] || fail "$folder shows the time $(stat -c %y "$folder")"
done

echo "listed and read after $((SECONDS - started)) s"
fusermount3 -u "$mnt" || fail "the unmount failed"
timeout 60 tail --pid="$server" -f /dev/null || fail "the demo server still runs after the unmount"
[ ! -e "$runtime/demo-config.json" ] || fail "the demo's configuration is left after the unmount"
[ ! -e "$secrets" ] || fail "the demo's sign-in is left after the unmount"
echo "the server ended after $((SECONDS - started)) s"
kill "$watchdog" 2>/dev/null || true
watchdog=""
echo "passed"
