# The mounted drive over an SFTP cloud against sshfs and rclone mount on the same
# private sshd: cold and warm 1 GiB reads, `ls -l` of 10,000 entries after a restart,
# untar of 5,000 small files; then against sshfs, random 4 KiB reads at queue depth 1
# (the first 200 of a cold file) and `ls -l` and `find` of the 10,000 entries right
# after a remount at SFTP_MOUNT_BENCH_DELAY_MS (25) each way. SFTP_MOUNT_BENCH_MB
# overrides the big files' size (MiB), SFTP_MOUNT_BENCH_FILES the number of small files;
# SFTP_MOUNT_BENCH_ONLY=reads runs only the cold and warm reads (our-reads: ours alone),
# =listing only the listing after a restart (with the floor: one login and directory
# read), =random only the random reads, =relisting only the listings at a distance.
set -euo pipefail
. "$BENCH_ROOT/bench/lib/sshd-state.sh"
SFTP_MOUNT_BENCH_STATE="$state" SFTP_MOUNT_BENCH_PROXY="$BENCH_BUILD/bench/delay-proxy" \
  "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_SFTPMountBench"
