# The mounted drive over an SFTP cloud against sshfs and rclone mount on the same
# private sshd: cold and warm 1 GiB reads, `ls -l` of 10,000 entries after a restart,
# untar of 5,000 small files. SFTP_MOUNT_BENCH_MB overrides the big file's size (MiB),
# SFTP_MOUNT_BENCH_FILES the number of small files; SFTP_MOUNT_BENCH_ONLY=reads runs only
# the cold and warm reads (our-reads: ours alone), =listing only the listing after a
# restart (with the floor: one login and directory read).
set -euo pipefail
source "$BENCH_ROOT/bench/lib/mount-state.sh"
SFTP_MOUNT_BENCH_STATE="$state" "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_SFTPMountBench"
