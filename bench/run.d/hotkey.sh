# Hot key to palette on screen: Ctrl+Alt+F sent through XTest, timed to the map of the
# palette's window (goal under 100 ms), against a minimal X client that grabs a key
# and maps a window of the palette's size, in the same X session (Xvfb + openbox).
set -euo pipefail
"$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_ROOT/tests/desktop/with-xvfb.sh" \
  bash "$BENCH_ROOT/bench/hotkey/map.sh" "$BENCH_BUILD"
