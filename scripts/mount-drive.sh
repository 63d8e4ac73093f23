#!/usr/bin/env bash
# Mounts the drive with the programs of a build folder, at ~/Tarvel Drive or the
# folder given. With no cloud configured it first starts the demo cloud (a local
# server with a few sample files) and mounts the drive over it; unmounting the drive
# stops the demo server too. With a cloud configured, the drive shows that cloud and
# the demo steps aside.
# usage: scripts/mount-drive.sh <build folder> [mount point]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 <build folder> [mount point]" >&2; exit 2; }
build=$1
mountPoint=${2:-"$HOME/Tarvel Drive"}
fsProgram="$build/tarveldrive_fs/tarveldrive-fs"
demoProgram="$build/demo/tarveldrive-demo"
mkdir -p "$mountPoint"

if [ "$(findmnt -n -o FSTYPE --mountpoint "$mountPoint" 2>/dev/null || true)" = "fuse.tarveldrive" ] &&
  stat "$mountPoint" >/dev/null 2>&1; then
  echo "Tarvel Drive is already mounted at $mountPoint"
  echo "Unmount it with: fusermount3 -u \"$mountPoint\""
  exit 0
fi

demoPid=""
if [ -x "$demoProgram" ]; then
  samples=$(mktemp -d "${TMPDIR:-/tmp}/tarveldrive-demo-XXXXXX")
  "$root/scripts/demo-samples.sh" "$samples"
  status=0
  answer=$("$demoProgram" "$samples" "$mountPoint") || status=$?
  rm -rf "$samples"
  case "$status" in
    0)
      export TARVELDRIVE_CONFIG
      TARVELDRIVE_CONFIG=$(sed -n 1p <<<"$answer")
      demoPid=$(sed -n 2p <<<"$answer")
      echo "No cloud is configured yet, so the drive starts with a demo cloud: \"Demo Drive\""
      echo "(account demo@localhost), served with a few sample files by a local server on"
      echo "127.0.0.1. The demo keeps its files in memory: what you put there goes when the"
      echo "drive is unmounted. Once a real cloud is configured, the demo steps aside."
      ;;
    3) ;;  # clouds are configured: no demo
    *) echo "The demo cloud could not start (see above); mounting the drive without it." >&2 ;;
  esac
fi

# The parent returns once the drive is mounted; the file system keeps running.
if ! "$fsProgram" "$root/tarveldrive_fs" "$mountPoint"; then
  [ -z "$demoPid" ] || kill "$demoPid" 2>/dev/null || true
  exit 1
fi
echo "Tarvel Drive is mounted at $mountPoint"
if [ -n "$demoPid" ]; then
  echo "Unmount it with: fusermount3 -u \"$mountPoint\"   (this also stops the demo server)"
else
  echo "Unmount it with: fusermount3 -u \"$mountPoint\""
fi
