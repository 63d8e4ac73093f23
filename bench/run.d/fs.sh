# The mounted drive (a real kernel mount, served in the benchmark's process) against a
# local folder: `ls -l` of a 10,000-item folder after a restart and warm, and a stat
# of each name; the warm listing also against the volume answering directly.
set -euo pipefail
"$BENCH_BUILD/bench/bench_FileSystemBench"
