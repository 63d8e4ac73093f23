# The running application's cost with three clouds mounted and its tray icon docked
# (Xvfb, openbox, trayer): left alone, then while an upload runs, each against a
# process waking every 2 s over the same window. Goals: idle below 0.1 % of a core and
# at most one wake-up per second (the job loop's 2 s tick); syncing adds the tray
# icon's frames (about three a second) and nothing else, and the upload pill up through
# ten waiting uploads adds no more than one upload does.
set -euo pipefail
seconds=${TD_APP_IDLE_SECONDS:-600}
# The X session outlives the three windows, the mounts and the start-up before them.
out=$(TD_XVFB_LIMIT=$((3 * seconds + 600)) "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_ROOT/tests/desktop/with-xvfb.sh" --tray \
  "$BENCH_BUILD/bench/bench_AppIdleBench" "$seconds")
figure() { grep "^$1 " <<<"$out" | awk '{print $2, $3}'; }
read -r cpu wakes < <(figure idle)
read -r refCpu refWakes < <(figure reference)
read -r scpu swakes < <(figure syncing)
read -r srefCpu srefWakes < <(figure reference-syncing)
read -r pcpu pwakes < <(figure pill)
read -r prefCpu prefWakes < <(figure reference-pill)
awk -v s="$seconds" -v c="$cpu" -v w="$wakes" -v rc="$refCpu" -v rw="$refWakes" \
    -v sc="$scpu" -v sw="$swakes" -v src="$srefCpu" -v srw="$srefWakes" \
    -v pc="$pcpu" -v pw="$pwakes" -v prc="$prefCpu" -v prw="$prefWakes" 'BEGIN {
  printf "over %d s, application with three clouds mounted and the tray icon docked:\n", s
  printf "  idle:    cpu %.3f s (%.4f%% of a core), %.2f wake-ups/s; reference (2 s tick) %.2f/s, cpu %.3f s\n", c, 100*c/s, w/s, rw/s, rc
  printf "  syncing: cpu %.3f s (%.4f%% of a core), %.2f wake-ups/s; reference (2 s tick) %.2f/s, cpu %.3f s\n", sc, 100*sc/s, sw/s, srw/s, src
  printf "  pill, 10 uploads: cpu %.3f s (%.4f%% of a core), %.2f wake-ups/s; reference (2 s tick) %.2f/s, cpu %.3f s\n", pc, 100*pc/s, pw/s, prw/s, prc
  printf "ratio idle wake-ups / reference: %.2f (goal: at most 2, one a second)\n", (rw > 0 ? w/rw : 0)
  printf "ratio idle cpu / 0.1%% of a core: %.2f (goal: below 1)\n", (100*c/s)/0.1
  printf "ratio syncing wake-ups / reference: %.2f\n", (srw > 0 ? sw/srw : 0)
  printf "ratio pill (10 uploads) wake-ups / reference: %.2f\n", (prw > 0 ? pw/prw : 0)
  printf "ratio pill (10 uploads) wake-ups / syncing (1 upload): %.2f\n", (sw > 0 ? pw/sw : 0)
  printf "ratio pill (10 uploads) cpu / syncing (1 upload): %.2f\n", (sc > 0 ? pc/sc : 0)
}'
