# The create and delete queues against the local Google Drive: `rm -r` of 10,000
# files and `mkdir -p` of 3 x 100 folders, against one request per item.
set -euo pipefail
"$BENCH_BUILD/bench/bench_QueuesBench"
