# Where the programs keep their files, as they decide it (sourced, not run): the data
# and runtime folders for the current environment, and where the drive and the
# application log. TARVELDRIVE_HOME, when set, holds all of them; XDG values count
# only when absolute.
# Sets: td_data, td_runtime, td_logs (a readable place: the journal or a file).
td_xdg() {
  case "${1:-}" in /*) echo "$1" ;; *) echo "$2" ;; esac
}
if [ -n "${TARVELDRIVE_HOME:-}" ]; then
  td_data="$TARVELDRIVE_HOME/data"
  td_runtime="$TARVELDRIVE_HOME/run"
else
  td_data="$(td_xdg "${XDG_DATA_HOME:-}" "$HOME/.local/share")/tarveldrive"
  case "${XDG_RUNTIME_DIR:-}" in
    /*) td_runtime="$XDG_RUNTIME_DIR/tarveldrive" ;;
    *) td_runtime="$(td_xdg "${XDG_CACHE_HOME:-}" "$HOME/.cache")/tarveldrive/run" ;;
  esac
fi
# The journal when one runs, else a file in the data folder.
if [ -S /run/systemd/journal/socket ]; then
  td_logs="the journal (journalctl -t tarveldrive)"
else
  td_logs="$td_data/Logs/tarveldrive.log"
fi
