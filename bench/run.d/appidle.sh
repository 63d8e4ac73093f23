# The running application's cost with three clouds mounted and its tray icon docked
# (Xvfb, openbox, trayer): left alone, then while an upload runs, then with ten uploads
# waiting, each window TD_APP_IDLE_SECONDS (60) long; the application (`tarveldrive`)
# and the mount program's daemon (`tarveldrive-fs`) each against an idle Qt window over
# the same window. Goals: idle below 0.1 % of a core and at most one wake-up per second
# for each process; syncing adds the tray icon's frames (about three a second) and
# nothing else, and the upload pill up through ten waiting uploads adds no more than
# one upload does. The figures print as each window ends.
set -euo pipefail
seconds=${TD_APP_IDLE_SECONDS:-60}
# The X session outlives the three windows, the mounts and the start-up before them.
out=$(TD_XVFB_LIMIT=$((3 * seconds + 600)) "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_ROOT/tests/desktop/with-xvfb.sh" --tray \
  "$BENCH_BUILD/bench/bench_AppIdleBench" "$seconds" | tee /dev/stderr)
figure() { grep "^$1 " <<<"$out" | awk '{print $2, $3}'; }
read -r cpu wakes < <(figure idle)
read -r fcpu fwakes < <(figure idle-fs)
read -r refCpu refWakes < <(figure reference)
read -r scpu swakes < <(figure syncing)
read -r sfcpu sfwakes < <(figure syncing-fs)
read -r srefCpu srefWakes < <(figure reference-syncing)
read -r pcpu pwakes < <(figure pill)
read -r prefCpu prefWakes < <(figure reference-pill)
awk -v s="$seconds" -v c="$cpu" -v w="$wakes" -v fc="$fcpu" -v fw="$fwakes" -v rc="$refCpu" -v rw="$refWakes" \
    -v sc="$scpu" -v sw="$swakes" -v sfc="$sfcpu" -v sfw="$sfwakes" -v src="$srefCpu" -v srw="$srefWakes" \
    -v pc="$pcpu" -v pw="$pwakes" -v prc="$prefCpu" -v prw="$prefWakes" 'BEGIN {
  printf "over %d s, application with three clouds mounted and the tray icon docked:\n", s
  printf "  idle:    tarveldrive cpu %.3f s (%.4f%% of a core), %.2f wake-ups/s; tarveldrive-fs cpu %.3f s, %.2f wake-ups/s; idle Qt window %.2f/s, cpu %.3f s\n", c, 100*c/s, w/s, fc, fw/s, rw/s, rc
  printf "  syncing: tarveldrive cpu %.3f s, %.2f wake-ups/s; tarveldrive-fs cpu %.3f s, %.2f wake-ups/s; idle Qt window %.2f/s\n", sc, sw/s, sfc, sfw/s, srw/s
  printf "  pill, 10 uploads: tarveldrive cpu %.3f s, %.2f wake-ups/s; idle Qt window %.2f/s\n", pc, pw/s, prw/s
  printf "ratio tarveldrive idle wake-ups/s / goal of 1/s: %.2f (goal: at most 1)\n", w/s
  printf "ratio tarveldrive-fs idle wake-ups/s / goal of 1/s: %.2f (goal: at most 1)\n", fw/s
  printf "ratio tarveldrive idle wake-ups / idle Qt window: %s\n", (rw > 0 ? sprintf("%.2f", w/rw) : "window woke 0 times")
  printf "ratio tarveldrive-fs idle wake-ups / idle Qt window: %s\n", (rw > 0 ? sprintf("%.2f", fw/rw) : "window woke 0 times")
  printf "ratio idle cpu / 0.1%% of a core: %.2f (goal: below 1)\n", (100*c/s)/0.1
  printf "ratio pill (10 uploads) wake-ups / syncing (1 upload): %.2f\n", (sw > 0 ? pw/sw : 0)
  printf "ratio pill (10 uploads) cpu / syncing (1 upload): %.2f\n", (sc > 0 ? pc/sc : 0)
}'
