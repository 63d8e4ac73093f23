# A 10,000-item folder already in the store: the volume's listing and a lookup of
# each name, against readdir+lstat and lstat of a local folder with the same names.
# Then saving through a kernel mount: close(2) of a 1 GiB file (its staged copy by
# reflink, or the copy fallback where the disk cannot share blocks) against `cp` of
# the same file, and an editor's save-by-rename loop against a local folder.
set -euo pipefail
"$BENCH_BUILD/bench/bench_VolumeBench"
"$BENCH_BUILD/bench/bench_VolumeSaveBench"
