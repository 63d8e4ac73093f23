# Sourced by the benchmarks that run the real program in an X session (inside
# tests/desktop/with-xvfb.sh): a temporary home holding an onboarded program with no
# cloud, the processes ended on exit (add to `pids`), and the program started there.
# The sourcing script sets `build` (the build folder) first.
home=$(mktemp -d "${TMPDIR:-/tmp}/td-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/config"
printf '{"onboarded": true, "popoverShownOnce": true}\n' >"$home/config/tarveldrive-app.json"

# Starts the program as at log-in (no window); `app` is its process id and its log
# goes to $home/app.log.
start_program() {
  env -i DISPLAY="$DISPLAY" HOME="$home" TARVELDRIVE_HOME="$home" XDG_RUNTIME_DIR="$home/xdg" TARVELDRIVE_LOG_STDERR=1 \
    PATH=/usr/bin:/bin \
    ${DBUS_SESSION_BUS_ADDRESS:+DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"} \
    "$build/Tarveldrive/App/tarveldrive" --autostart 2>"$home/app.log" &
  app=$!
  pids+=("$app")
}

# Waits up to 30 s for `text` in the program's log; fails the benchmark without it.
wait_logged() {
  for _ in $(seq 300); do grep -q -- "$1" "$home/app.log" 2>/dev/null && return 0; sleep 0.1; done
  cat "$home/app.log" >&2
  echo "bench: the program never logged \"$1\"" >&2
  exit 1
}
