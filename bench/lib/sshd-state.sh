# For benchmarks that run a private sshd and mount over it: a state folder the bench
# writes its work folder into, so that a mount and work folder left by a bench that
# died on the way are undone (its children end with it). Sets `state`.
state=$(mktemp -d "${TMPDIR:-/tmp}/td-sshd-bench.XXXXXX")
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
