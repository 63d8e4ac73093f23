# The mounted drive over an SFTP cloud against sshfs and rclone mount on the same
# private sshd: cold and warm 1 GiB reads, `ls -l` of 10,000 entries after a restart,
# untar of 5,000 small files. SFTP_MOUNT_BENCH_MB overrides the big file's size (MiB),
# SFTP_MOUNT_BENCH_FILES the number of small files; SFTP_MOUNT_BENCH_ONLY=reads runs only
# the cold and warm reads (our-reads: ours alone), =listing only the listing after a
# restart (with the floor: one login and directory read).
set -euo pipefail
state=$(mktemp -d "${TMPDIR:-/tmp}/td-sftpmount-bench.XXXXXX")
# The bench undoes its own mounts; this is for when it dies on the way: its children
# (sshd, sshfs, rclone) end with it, what may be left is a mount and its work folder.
cleanup() {
  if [ -s "$state/folder" ]; then
    folder=$(cat "$state/folder")
    case "$folder" in
      /tmp/td-sshd-*)
        fusermount3 -u -z -q "$folder/mnt" 2>/dev/null || true
        rm -rf "$folder"
        ;;
    esac
  fi
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
SFTP_MOUNT_BENCH_STATE="$state" "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_SFTPMountBench"
