# The upload engine against the local Google Drive: 1 GiB plain and encrypted against
# curl sending the same bytes, and files landed per second for 1,000 files of 10 KB.
set -euo pipefail
"$BENCH_BUILD/bench/bench_UploadBench"
