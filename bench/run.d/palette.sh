# The palette's keystroke-to-results time with 3 clouds x 100,000 items, p50 and p99,
# against `find -iname` over the same names on the local disk (goal: p99 under 16 ms
# and faster than find).
set -euo pipefail
bin="$BENCH_BUILD/bench/bench_PaletteSearchBench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$("$bin" run "$work")
read -r _ p50 p99 < <(grep '^palette' <<<"$out")
read -r _ f50 f99 < <(grep '^find' <<<"$out")
awk -v a="$p50" -v b="$p99" -v c="$f50" -v d="$f99" 'BEGIN {
  printf "palette keystroke to results: p50 %.2f ms, p99 %.2f ms\n", a, b
  printf "find -iname over the same names: p50 %.2f ms, p99 %.2f ms\n", c, d
  printf "ratio p50 palette/find: %.3f\n", (c > 0 ? a/c : 0)
  printf "ratio p99 palette/find: %.3f\n", (d > 0 ? b/d : 0)
  printf "ratio p99 against 16 ms: %.3f\n", b/16
}'
