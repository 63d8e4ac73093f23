#!/usr/bin/env bash
# Mounts the drive with the programs of a build folder, at ~/Tarvel Drive or the
# folder given. With no cloud configured it first starts the demo cloud (a local
# server with a few sample files) and mounts the drive over it; unmounting the drive
# stops the demo server too. With a cloud configured, the drive shows that cloud and
# the demo steps aside. Neither needs a desktop session: the demo keeps its sign-in
# in files of its own.
# Exits 0 only when the drive is mounted and shows what was promised (the demo's
# sample files, or a configured cloud's folder); otherwise it says why, leaves
# nothing mounted and exits non-zero.
# usage: scripts/mount-drive.sh <build folder> [mount point]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 <build folder> [mount point]" >&2; exit 2; }
build=$1
mountPoint=${2:-"$HOME/Tarvel Drive"}
fsProgram="$build/tarveldrive_fs/tarveldrive-fs"
demoProgram="$build/demo/tarveldrive-demo"
demoFolder="Demo Drive"
source "$root/scripts/locations.sh"
logs=$td_logs
mkdir -p "$mountPoint"

if [ "$(findmnt -n -o FSTYPE --mountpoint "$mountPoint" 2>/dev/null || true)" = "fuse.tarveldrive" ] &&
  stat "$mountPoint" >/dev/null 2>&1; then
  echo "Tarvel Drive is already mounted at $mountPoint"
  echo "Unmount it with: fusermount3 -u \"$mountPoint\""
  exit 0
fi

demoPid=""
samples=""
cleanup() { [ -z "$samples" ] || rm -rf "$samples"; }
trap cleanup EXIT
if [ -x "$demoProgram" ]; then
  samples=$(mktemp -d "${TMPDIR:-/tmp}/tarveldrive-demo-XXXXXX")
  "$root/scripts/demo-samples.sh" "$samples"
  status=0
  answer=$("$demoProgram" "$samples" "$mountPoint") || status=$?
  case "$status" in
    0)
      export TARVELDRIVE_CONFIG
      TARVELDRIVE_CONFIG=$(sed -n 1p <<<"$answer")
      demoPid=$(sed -n 2p <<<"$answer")
      ;;
    3) ;;  # clouds are configured: no demo
    *)
      echo "The demo cloud could not start (see above). No cloud is configured, so the drive" >&2
      echo "would be empty: it was not mounted." >&2
      exit 1
      ;;
  esac
fi

# The parent returns once the drive is mounted; the file system keeps running.
if ! "$fsProgram" "$root/tarveldrive_fs" "$mountPoint"; then
  [ -z "$demoPid" ] || kill "$demoPid" 2>/dev/null || true
  exit 1
fi

# What the drive shows: the demo folder's sample names, or its root's folders. The
# first listing waits for the cloud, so a slow start gets a few tries.
listing() {
  if [ -n "$demoPid" ]; then
    ls -A "$mountPoint/$demoFolder" 2>/dev/null | LC_ALL=C sort
  else
    ls -A "$mountPoint" 2>/dev/null
  fi
}
promised() {
  if [ -n "$demoPid" ]; then
    [ "$(listing)" = "$(ls -A "$samples" | LC_ALL=C sort)" ]
  else
    [ -n "$(listing)" ]
  fi
}
shown=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  if promised; then
    shown=1
    break
  fi
  sleep 1
done
if [ "$shown" -eq 0 ]; then
  if [ -n "$demoPid" ]; then
    echo "The drive was mounted, but its \"$demoFolder\" folder does not show the demo's sample" >&2
    echo "files: the file system could not reach the demo server. See $logs." >&2
  else
    echo "The drive was mounted, but it shows no cloud: none of the configured clouds could" >&2
    echo "be opened. See $logs." >&2
  fi
  fusermount3 -u "$mountPoint" 2>/dev/null || fusermount3 -u -z "$mountPoint" 2>/dev/null || true
  [ -z "$demoPid" ] || kill "$demoPid" 2>/dev/null || true
  echo "Nothing is mounted at $mountPoint." >&2
  exit 1
fi

if [ -n "$demoPid" ]; then
  echo "No cloud is configured yet, so the drive starts with a demo cloud: \"$demoFolder\""
  echo "(account demo@localhost), served with a few sample files by a local server on"
  echo "127.0.0.1. The demo keeps its files in memory: what you put there goes when the"
  echo "drive is unmounted. Once a real cloud is configured, the demo steps aside."
fi
echo "Tarvel Drive is mounted at $mountPoint"
if [ -n "$demoPid" ]; then
  echo "Unmount it with: fusermount3 -u \"$mountPoint\"   (this also stops the demo server)"
else
  echo "Unmount it with: fusermount3 -u \"$mountPoint\""
fi
