# The write path and first listings through the drive over an SFTP cloud against sshfs
# and rclone mount on the same private sshd, in interleaved rounds: a big file copied
# in until landed, untars of 1,000 and 5,000 small files until landed, `ls -l` and
# `find` of a 10,000-entry folder right after mounting at 25 ms each way, and peak
# memory. WRITEPATH_MB, WRITEPATH_FEW, WRITEPATH_FILES, WRITEPATH_ROUNDS and
# WRITEPATH_DELAY_MS set the run; WRITEPATH_ONLY=listing (or copy, untar, a comma list)
# runs only those parts, WRITEPATH_SYSTEMS=ours (or sshfs, rclone, a comma list) only
# those systems. Needs /dev/fuse, root, sshfs and rclone.
set -euo pipefail
. "$BENCH_ROOT/bench/lib/sshd-state.sh"
WRITEPATH_STATE="$state" WRITEPATH_PROXY="$BENCH_BUILD/bench/delay-proxy" \
  "$BENCH_ROOT/scripts/with-test-services.sh" "$BENCH_BUILD/bench/bench_WritePathBench"
