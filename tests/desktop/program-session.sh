# Shared by the scripts that drive the real program in a private X session (sourced,
# not run): a temporary home, the program started in it with a small environment,
# and waiting for a condition. The sourcing script sets `name` and `program` first.
home=$(mktemp -d "${TMPDIR:-/tmp}/td-$name.XXXXXX")
app=""
cleanup() {
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then kill -KILL "$app" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
fail() {
  echo "$name: $*" >&2
  echo "--- program log" >&2
  cat "$home/app.log" >&2 || true
  exit 1
}
supp="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan-desktop.supp"
run() {
  ${exec_run:-} env -i LSAN_OPTIONS="suppressions=$supp" DISPLAY="$DISPLAY" HOME="$home" TARVELDRIVE_HOME="$home" XDG_RUNTIME_DIR="$home/xdg" \
    TARVELDRIVE_LOG_STDERR=1 PATH=/usr/bin:/bin ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} "$program" "$@"
}
# A user who has been through the onboarding: the start-up shows the settings window
# (with no tray host to show that the program runs) instead of the onboarding.
onboarded() {
  mkdir -p "$home/config"
  printf '{"onboarded": true, "popoverShownOnce": true}' >"$home/config/tarveldrive-app.json"
}
# Starts the program in the background; `app` is its own process id (the
# subshell becomes the program, so a signal reaches the program itself).
start() {
  (exec 2>"$home/app.log"; exec_run=exec run "$@") &
  app=$!
}
# Waits up to 30 s for a condition (a command).
until_true() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
logged() { grep -q -- "$1" "$home/app.log"; }
source "$(dirname "${BASH_SOURCE[0]}")/window-lookup.sh"
