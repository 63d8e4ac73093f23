# The daemon's resident memory idle, after 16 writers x 100 files and idle again,
# against `rclone mount` under the same load on the same private sshd (ratio = ours /
# rclone). MEMORY_BENCH_IDLE sets the idle waits in seconds (30).
set -euo pipefail
. "$BENCH_ROOT/bench/lib/sshd-state.sh"
MEMORY_BENCH_STATE="$state" "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_MemoryBench"
