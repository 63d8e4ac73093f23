# The random file-operation run of the mounted-drive tests through the drive over an
# SFTP cloud against sshfs and rclone mount on the same private sshd: operations per
# second, ours over each reference's. EXERCISER_BENCH_STEPS and EXERCISER_BENCH_SEED
# set the run.
set -euo pipefail
state=$(mktemp -d "${TMPDIR:-/tmp}/td-exerciser-bench.XXXXXX")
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
EXERCISER_BENCH_STATE="$state" "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_ExerciserBench"
