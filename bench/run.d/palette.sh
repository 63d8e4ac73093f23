# The palette's keystroke-to-results time with 3 clouds x 100,000 items, p50 and p99,
# against `find -iname` over the same names on the local disk (goal: p99 under 16 ms
# and faster than find), against the statement it ran before the name index, right
# after a name changed (a rename, add, remove or trash; goal: p99 under 16 ms) and right after a write that changes no answer (upload
# progress, a size); plus what the index costs and what its change counter adds to
# merging a first listing.
set -euo pipefail
bin="$BENCH_BUILD/bench/bench_PaletteSearchBench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$("$bin" run "$work")
read -r _ p50 p99 < <(grep '^palette' <<<"$out")
read -r _ s50 s99 < <(grep '^statement' <<<"$out")
read -r _ c50 c99 < <(grep '^changed' <<<"$out")
read -r _ u50 u99 < <(grep '^unrelated' <<<"$out")
read -r _ iw io < <(grep '^inserts' <<<"$out")
read -r _ f50 f99 < <(grep '^find' <<<"$out")
read -r _ warm bytes < <(grep '^index' <<<"$out")
awk -v a="$p50" -v b="$p99" -v s50="$s50" -v s99="$s99" -v c50="$c50" -v c99="$c99" -v c="$f50" -v d="$f99" \
    -v u50="$u50" -v u99="$u99" -v iw="$iw" -v io="$io" -v warm="$warm" -v bytes="$bytes" 'BEGIN {
  printf "palette keystroke to results: p50 %.2f ms, p99 %.2f ms\n", a, b
  printf "the former statement per keystroke: p50 %.2f ms, p99 %.2f ms\n", s50, s99
  printf "keystroke right after a name changed: p50 %.2f ms, p99 %.2f ms\n", c50, c99
  printf "first keystroke after an unrelated write: p50 %.2f ms, p99 %.2f ms\n", u50, u99
  printf "find -iname over the same names: p50 %.2f ms, p99 %.2f ms\n", c, d
  printf "name index: %.1f ms to read 3 stores, %.2f MB per 100,000 items\n", warm, bytes / 1e6
  printf "ratio p50 palette/find: %.3f\n", (c > 0 ? a/c : 0)
  printf "ratio p99 palette/find: %.3f\n", (d > 0 ? b/d : 0)
  printf "ratio p99 palette/former statement: %.3f\n", (s99 > 0 ? b/s99 : 0)
  printf "first listing of 100,000 items merged: %.1f ms with the change counter, %.1f ms without\n", iw, io
  printf "ratio p99 after a change/find: %.3f\n", (d > 0 ? c99/d : 0)
  printf "ratio p99 after an unrelated write/find: %.3f\n", (d > 0 ? u99/d : 0)
  printf "ratio p99 after an unrelated write/former statement: %.3f\n", (s99 > 0 ? u99/s99 : 0)
  printf "ratio listing merge with/without the change counter: %.3f\n", (io > 0 ? iw/io : 0)
  printf "ratio p99 against 16 ms: %.3f\n", b/16
  printf "ratio 16 ms budget/p99 after a change: %.3f\n", (c99 > 0 ? 16/c99 : 0)
}'
