#!/usr/bin/env bash
# Runs a command with the services that the tests need around it:
#  - a private D-Bus session bus (dbus-run-session), ending with the command;
#  - on it, a real Secret Service (gnome-keyring-daemon) with a throw-away keyring,
#    unlocked with a random password, its files in a temporary folder.
# Only DBUS_SESSION_BUS_ADDRESS reaches the command; its own HOME and XDG folders
# stay as they were. The command's exit status is this script's.
set -euo pipefail

fail() {
  echo "with-test-services: $*" >&2
  exit 127
}

# First pass: start the bus and run this script again inside it.
if [ -z "${TD_TEST_SERVICES_INNER:-}" ]; then
  [ $# -gt 0 ] || fail "usage: $0 <command> [arguments...]"
  for tool in dbus-run-session gnome-keyring-daemon gdbus; do
    command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/install-deps.sh"
  done
  export TD_TEST_SERVICES_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
unset TD_TEST_SERVICES_INNER
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "dbus-run-session gave no session bus"

keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/td-keyring-XXXXXX")
mkdir -m 700 "$keyring_home/data" "$keyring_home/run"
daemon=""
cleanup() {
  if [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$keyring_home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The daemon reads the keyring password from standard input, without a newline. Its
# own runtime folder keeps it from finding (and unlocking) a daemon of a real session.
password=$(head -c 18 /dev/urandom | base64)
HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run" \
  gnome-keyring-daemon --foreground --unlock --components=secrets \
  < <(printf '%s' "$password") >"$keyring_home/daemon.log" 2>&1 &
daemon=$!
unset password

if ! gdbus wait --session --timeout 20 org.freedesktop.secrets >/dev/null 2>&1 || ! kill -0 "$daemon" 2>/dev/null; then
  cat "$keyring_home/daemon.log" >&2 || true
  fail "the Secret Service (gnome-keyring-daemon) did not start"
fi

status=0
"$@" || status=$?
exit "$status"
