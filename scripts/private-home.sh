# Sourced by the test command: it runs every test, program and helper with a private
# home and XDG folders, and tells whether the user's own tarveldrive folders changed
# meanwhile (a test that wrote there is a fault, not a nuisance).
#
#   td_home_snapshot <home>            prints what the tarveldrive folders hold now
#   td_private_home <folder>           points HOME and the XDG folders into <folder>
#   td_home_unchanged <home> <before>  0 when nothing changed; else names what did

# The user's own data, cache and settings folders, and the drive's mount point: each
# listed with its files' sizes, times and modes, or "absent".
td_home_snapshot() {
  local home=$1 dir
  for dir in "$home/.local/share/tarveldrive" "$home/.cache/tarveldrive" "$home/.config/tarveldrive"; do
    if [ -e "$dir" ]; then
      find "$dir" -xdev -printf '%p %y %s %T@ %m\n' 2>/dev/null | LC_ALL=C sort
    else
      echo "$dir absent"
    fi
  done
}

td_private_home() {
  local folder=$1
  mkdir -p "$folder/.local/share" "$folder/.config" "$folder/.cache" "$folder/.local/state" "$folder/run"
  chmod 700 "$folder" "$folder/.local" "$folder/.local/share" "$folder/.config" "$folder/.cache" \
    "$folder/.local/state" "$folder/run"
  export HOME="$folder" XDG_DATA_HOME="$folder/.local/share" XDG_CONFIG_HOME="$folder/.config" \
    XDG_CACHE_HOME="$folder/.cache" XDG_STATE_HOME="$folder/.local/state" XDG_RUNTIME_DIR="$folder/run"
  unset TARVELDRIVE_HOME TARVELDRIVE_CONFIG
}

td_home_unchanged() {
  local home=$1 before=$2 after
  after=$(td_home_snapshot "$home")
  if [ "$after" != "$before" ]; then
    echo "the tests changed the user's own tarveldrive folders under $home:" >&2
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | grep '^[<>]' | head -20 >&2
    return 1
  fi
}
