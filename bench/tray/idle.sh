#!/usr/bin/env bash
# Measures, over BENCH_TRAY_SECONDS (600 by default), the CPU time (clock ticks) and
# the context switches (each a wake-up) of every thread of the running `tarveldrive`
# (quiet start, onboarded, no cloud: the icon idle) and of td_drag_source, a plain Qt
# window doing nothing, started side by side in the same X session.
# usage: idle.sh <build folder>   (inside tests/desktop/with-xvfb.sh --tray)
set -euo pipefail
build=$1
seconds=${BENCH_TRAY_SECONDS:-600}
source "$(dirname "$0")/../lib/program-home.sh"

# "ticks switches" summed over the threads of a process.
cost() {
  local ticks=0 switches=0 task fields
  for task in /proc/"$1"/task/*; do
    fields=$(sed 's/^.*) //' "$task/stat" 2>/dev/null) || continue
    read -r -a f <<<"$fields"
    ticks=$((ticks + f[11] + f[12]))
    switches=$((switches + $(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$task/status" 2>/dev/null || echo 0)))
  done
  echo "$ticks $switches"
}

start_program
env -i DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$home/xdg" PATH=/usr/bin:/bin "$build/tests/Tarveldrive/td_drag_source" "$home/app.log" &
reference=$!
pids+=("$reference")
# Settled: the icon is made and start-up's own work is over.
wait_logged "tray icon made"
sleep 10

read -r app_ticks0 app_switches0 < <(cost "$app")
read -r ref_ticks0 ref_switches0 < <(cost "$reference")
sleep "$seconds"
read -r app_ticks1 app_switches1 < <(cost "$app")
read -r ref_ticks1 ref_switches1 < <(cost "$reference")

app_ticks=$((app_ticks1 - app_ticks0))
app_switches=$((app_switches1 - app_switches0))
ref_ticks=$((ref_ticks1 - ref_ticks0))
ref_switches=$((ref_switches1 - ref_switches0))
hz=$(getconf CLK_TCK)
awk -v s="$seconds" -v hz="$hz" -v at="$app_ticks" -v aw="$app_switches" -v rt="$ref_ticks" -v rw="$ref_switches" 'BEGIN {
  printf "tray idle over %d s: cpu %.2f s (plain Qt window %.2f s), wake-ups %.2f/s (plain Qt window %.2f/s)\n",
         s, at / hz, rt / hz, aw / s, rw / s
  # A reference that never woke gives no ratio.
  printf "ratio: cpu %s, wake-ups %s (program / plain Qt window)\n",
         (rt > 0 ? sprintf("%.2f", at / rt) : "n/a"), (rw > 0 ? sprintf("%.2f", aw / rw) : "n/a")
}'
