#!/usr/bin/env bash
# Runs `tarveldrive` (onboarded, no cloud) and the reference client side by side and
# times BENCH_HOTKEY_ROUNDS (40 by default) presses of each one's hot key.
# usage: map.sh <build folder>   (inside tests/desktop/with-xvfb.sh)
set -euo pipefail
build=$1
rounds=${BENCH_HOTKEY_ROUNDS:-40}
source "$(dirname "$0")/../lib/program-home.sh"

start_program
wait_logged "hot key Ctrl+Alt+F registered"
"$build/bench/hotkey-map" reference j &
pids+=("$!")
sleep 2

read -r a50 a99 < <("$build/bench/hotkey-map" measure f "$rounds")
read -r r50 r99 < <("$build/bench/hotkey-map" measure j "$rounds")
awk -v a="$a50" -v b="$a99" -v c="$r50" -v d="$r99" 'BEGIN {
  printf "hot key to palette mapped: p50 %.2f ms, p99 %.2f ms\n", a, b
  printf "minimal X client, same key path: p50 %.2f ms, p99 %.2f ms\n", c, d
  printf "ratio p50 palette/minimal client: %.2f\n", (c > 0 ? a/c : 0)
  printf "ratio p99 palette/minimal client: %.2f\n", (d > 0 ? b/d : 0)
  printf "ratio p99 against 100 ms: %.3f\n", b/100
}'
