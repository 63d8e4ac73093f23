# The statistics tickets' load (the stores' figures and the chunk caches' usage, read
# only) over a chunk cache of about 10 GiB in 100,000 files and a store of 1,000,000 rows,
# against `du -sb` of the same folder, with the longest main-queue lateness during the
# loads (goal: none over 16 ms). The cache files are sparse: both sides read sizes
# only. STATS_GIB, STATS_FILES and STATS_ROWS change the sizes.
set -euo pipefail
bin="$BENCH_BUILD/bench/bench_DriveStatsBench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$("$bin" run "$work" "${STATS_GIB:-10}" "${STATS_FILES:-100000}" "${STATS_ROWS:-1000000}")
read -r _ load worst late idle < <(grep '^load' <<<"$out")
read -r _ walk < <(grep '^walk' <<<"$out")
read -r _ store < <(grep '^store' <<<"$out")
read -r _ du < <(grep '^du' <<<"$out")
read -r _ cache dubytes saved files built < <(grep '^figures' <<<"$out")
awk -v l="$load" -v w="$worst" -v s="$late" -v i="$idle" -v k="$walk" -v st="$store" -v d="$du" \
    -v c="$cache" -v db="$dubytes" -v sv="$saved" -v f="$files" 'BEGIN {
  printf "load (cache walk + store figures): median %.3f s, worst %.3f s\n", l, w
  printf "  cache walk alone %.3f s, store figures alone %.3f s; du -sb %.3f s\n", k, st, d
  printf "  cache %.0f bytes (du -sb %.0f, with its folders), saved %.0f bytes, %.0f files\n", c, db, sv, f
  printf "ratio load/du -sb: %.2f\n", (d > 0 ? l/d : 0)
  printf "ratio cache walk/du -sb: %.2f\n", (d > 0 ? k/d : 0)
  printf "longest main-queue lateness during the loads %.2f ms (nothing running: %.2f ms)\n", s, i
  printf "ratio stall against 16 ms: %.3f\n", s/16
  printf "ratio stall/idle lateness: %.2f\n", (i > 0 ? s/i : 0)
}'
