# The mounted drive (a real kernel mount, served in the benchmark's process) against a
# local folder: `ls -l` of a 10,000-item folder after a restart and warm, and a stat
# of each name; the warm listing also against the volume answering directly. Then an
# untar of 5,000 small files onto the drive until all landed, against a local untar.
# (Sequential reads through the mount: bench/run.d/mount.sh.)
set -euo pipefail
"$BENCH_BUILD/bench/bench_FileSystemBench"
"$BENCH_BUILD/bench/bench_MountUntarBench"
