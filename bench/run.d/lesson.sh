# The running application in the first lesson (Xvfb, openbox, trayer; the local Google
# Drive mounted): with the pointer still and with it moving, each against the same
# program left alone without a lesson over as long a window. Goals: a still pointer
# costs what idle costs; a moving one the cat's frames and no more.
set -euo pipefail
seconds=${TD_LESSON_SECONDS:-60}
out=$("$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_ROOT/tests/desktop/with-xvfb.sh" --tray \
  "$BENCH_BUILD/bench/bench_LessonIdleBench" "$seconds")
figure() { grep "^$1 " <<<"$out" | awk '{print $2, $3}'; }
read -r cpu wakes < <(figure idle)
read -r scpu swakes < <(figure lesson-still)
read -r mcpu mwakes < <(figure lesson-moving)
awk -v s="$seconds" -v c="$cpu" -v w="$wakes" -v sc="$scpu" -v sw="$swakes" -v mc="$mcpu" -v mw="$mwakes" 'BEGIN {
  printf "over %d s, application with one cloud mounted and the tray icon docked:\n", s
  printf "  idle, no lesson:       cpu %.3f s (%.3f%% of a core), %.2f wake-ups/s\n", c, 100*c/s, w/s
  printf "  lesson, still pointer: cpu %.3f s (%.3f%% of a core), %.2f wake-ups/s\n", sc, 100*sc/s, sw/s
  printf "  lesson, moving pointer: cpu %.3f s (%.3f%% of a core), %.2f wake-ups/s\n", mc, 100*mc/s, mw/s
  printf "ratio still-pointer wake-ups / idle: %.2f (goal: 1)\n", (w > 0 ? sw/w : 0)
  printf "ratio still-pointer cpu / idle: %.2f (goal: 1)\n", (c > 0 ? sc/c : 0)
  printf "ratio moving-pointer wake-ups / idle: %.2f\n", (w > 0 ? mw/w : 0)
  printf "ratio moving-pointer cpu / idle: %.2f\n", (c > 0 ? mc/c : 0)
}'
