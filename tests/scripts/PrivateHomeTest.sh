#!/usr/bin/env bash
# The test command's guard of the user's own folders (scripts/private-home.sh): a
# private home gets every XDG folder and loses the drive's own overrides, and each
# kind of change to a tarveldrive folder is reported, while an untouched home passes.
# usage: PrivateHomeTest.sh <checkout>
set -euo pipefail
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/td-home-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/scripts/private-home.sh"

failed=0
fail() { echo "FAILED: $*"; failed=1; }

home="$work/home"
mkdir -p "$home/.local/share/tarveldrive/Logs" "$home/.config"
echo one >"$home/.local/share/tarveldrive/Logs/tarveldrive.log"

# Each change is made on a fresh copy of the home and must be reported.
changes=(
  "echo more >>\$h/.local/share/tarveldrive/Logs/tarveldrive.log"
  "touch \$h/.local/share/tarveldrive/new"
  "rm \$h/.local/share/tarveldrive/Logs/tarveldrive.log"
  "mkdir -p \$h/.cache/tarveldrive"
  "mkdir -p \$h/.config/tarveldrive && touch \$h/.config/tarveldrive/com.tarveldrive.json"
  "chmod 600 \$h/.local/share/tarveldrive/Logs/tarveldrive.log"
  "touch -d 2001-01-01 \$h/.local/share/tarveldrive/Logs/tarveldrive.log"
)
for change in "${changes[@]}"; do
  h="$work/copy"
  rm -rf "$h"
  cp -a "$home" "$h"
  before=$(td_home_snapshot "$h")
  eval "$change"
  if td_home_unchanged "$h" "$before" 2>"$work/said"; then
    fail "not reported: $change"
  elif ! grep -q "$h" "$work/said"; then
    fail "the report does not name the home: $change"
  fi
done

# An untouched home, and one whose other folders changed, pass.
before=$(td_home_snapshot "$home")
touch "$home/.config/other-program.conf"
td_home_unchanged "$home" "$before" 2>/dev/null || fail "a change outside the tarveldrive folders was reported"

(
  export TARVELDRIVE_HOME=/somewhere TARVELDRIVE_CONFIG=/somewhere.json
  td_private_home "$work/private"
  for var in HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
    case "${!var}" in "$work/private"*) ;; *) echo "FAILED: $var is ${!var}"; exit 1 ;; esac
    [ -d "${!var}" ] || { echo "FAILED: $var's folder is missing"; exit 1; }
  done
  [ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || { echo "FAILED: the runtime folder is not private"; exit 1; }
  [ -z "${TARVELDRIVE_HOME:-}" ] && [ -z "${TARVELDRIVE_CONFIG:-}" ] || { echo "FAILED: the drive's overrides reach the tests"; exit 1; }
) || failed=1

[ "$failed" -eq 0 ] && echo passed
exit "$failed"
