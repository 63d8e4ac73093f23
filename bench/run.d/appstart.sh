# The application's start to the first listing against rclone mount and sshfs of the same files
# on a private sshd, and its quit with pending uploads against the 10 s limit.
set -euo pipefail
. "$BENCH_ROOT/bench/lib/sshd-state.sh"
APP_START_BENCH_STATE="$state" "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_AppStartBench"
