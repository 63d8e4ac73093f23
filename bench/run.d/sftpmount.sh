# The mounted drive over an SFTP cloud against sshfs and rclone mount on the same
# private sshd: cold and warm 1 GiB reads, `ls -l` of 10,000 entries after a restart,
# untar of 5,000 small files. SFTP_MOUNT_BENCH_MB overrides the big file's size (MiB).
set -euo pipefail
"$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_SFTPMountBench"
