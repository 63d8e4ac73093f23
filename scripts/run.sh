#!/usr/bin/env bash
# Installs what is missing for running the drive (not the tests' packages), builds the
# release configuration and mounts the drive at ~/Tarvel Drive (or the folder given as
# the first argument). With no cloud configured, the drive starts with a demo cloud
# (see scripts/mount-drive.sh). Unmount with
#   fusermount3 -u ~/"Tarvel Drive"
# In a desktop session it then starts the application (tarveldrive), which takes the
# running drive over: quitting it unmounts the drive. Without a display only the
# drive runs. The mount and the start are scripts/launch.sh's, which a login runs too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --runtime
build="$root/build/release"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTD_BUILD_TESTS=OFF -DTD_BUILD_DEMO=ON
exec "$root/scripts/launch.sh" --build "$build" "$@"
