# The application model's running cost, each figure against a reference of the same
# run: idle CPU and wake-ups of the model with three clouds against an idle process
# waking every 2 s (a shortened run; the goal is at most one wake-up per second), and
# the longest main-queue stall with 10,000 uploads and sidecars against 16 ms (and
# against the same heartbeat with no model, which shows what a busy machine adds).
set -euo pipefail
bin="$BENCH_BUILD/bench/bench_AppModelBench"
seconds=${TD_APP_IDLE_SECONDS:-60}
read -r _ refCpu refWakes < <("$bin" reference "$seconds")
read -r _ cpu wakes < <("$bin" idle "$seconds")
awk -v c="$cpu" -v w="$wakes" -v rc="$refCpu" -v rw="$refWakes" -v s="$seconds" 'BEGIN {
  printf "idle model over %d s: cpu %.4f s (%.4f%% of a core), %d wake-ups (%.2f/s)\n", s, c, 100*c/s, w, w/s
  printf "idle reference:       cpu %.4f s, %d wake-ups (%.2f/s)\n", rc, rw, rw/s
  printf "ratio wake-ups model/reference: %.2f\n", (rw > 0 ? w/rw : 0)
  printf "ratio cpu model/reference: %.2f\n", (rc > 0 ? c/rc : 0)
}'
read -r _ gap < <("$bin" stalls 15)
read -r _ bare < <("$bin" heartbeat 15)
awk -v g="$gap" -v b="$bare" 'BEGIN {
  printf "longest heartbeat lateness %.2f ms; ratio against 16 ms: %.3f\n", g, g/16
  printf "the same heartbeat with no model (the machine alone): %.2f ms; ratio model/bare: %.2f\n", b, (b > 0 ? g/b : 0)
}'
