#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and mounts the drive at
# ~/Tarvel Drive (or the folder given as the first argument). Unmount with
#   fusermount3 -u ~/"Tarvel Drive"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTD_BUILD_TESTS=OFF
mountPoint=${1:-"$HOME/Tarvel Drive"}
mkdir -p "$mountPoint"
# The parent returns once the drive is mounted; the file system keeps running.
"$build/filesystem/tarveldrive-fs" "$root/filesystem" "$mountPoint"
echo "Tarvel Drive is mounted at $mountPoint"
echo "Unmount it with: fusermount3 -u \"$mountPoint\""
