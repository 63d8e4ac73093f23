# The tray's idle cost: CPU time and wake-ups of the running program with its icon
# docked in a tray host, against a plain idle Qt window over the same time.
set -euo pipefail
"$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_ROOT/tests/desktop/with-xvfb.sh" --tray \
  bash "$BENCH_ROOT/bench/tray/idle.sh" "$BENCH_BUILD"
