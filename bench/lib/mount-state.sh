# Sourced by the benchmarks that mount on a private sshd: makes $state, a folder the
# bench writes its work folder's path into, and on exit unmounts and removes that work
# folder if the bench died on the way (its children, sshd, sshfs and rclone, end with it).
state=$(mktemp -d "${TMPDIR:-/tmp}/td-mount-bench.XXXXXX")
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
