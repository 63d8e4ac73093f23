# The random file-operation run of the mounted-drive tests through the drive over an
# SFTP cloud against sshfs and rclone mount on the same private sshd: operations per
# second, ours over each reference's. EXERCISER_BENCH_STEPS and EXERCISER_BENCH_SEED
# set the run.
set -euo pipefail
. "$BENCH_ROOT/bench/lib/sshd-state.sh"
EXERCISER_BENCH_STATE="$state" "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_ExerciserBench"
