# A 10,000-item folder already in the store: the volume's listing and a lookup of
# each name, against readdir+lstat and lstat of a local folder with the same names.
set -euo pipefail
"$BENCH_BUILD/bench/bench_VolumeBench"
