# The settings window, each figure against a reference of the same run: a sidebar
# click to the painted pane with 10 clouds against a window of plain labels of the
# same size (the goal is under 50 ms), and the longest main-queue stall while the
# storage pane empties a cache of 50,000 chunk files against 16 ms (the goal is none
# over 16 ms), with the emptying's time against `rm -r` of the same files.
set -euo pipefail
bin="$BENCH_BUILD/bench/bench_SettingsBench"
out=$("$bin" panes 5)
read -r _ median worst <<<"$(sed -n 1p <<<"$out")"
read -r _ rmed rworst <<<"$(sed -n 2p <<<"$out")"
awk -v m="$median" -v w="$worst" -v rm="$rmed" -v rw="$rworst" 'BEGIN {
  printf "click to painted pane, 10 clouds: median %.2f ms, worst %.2f ms\n", m, w
  printf "plain reference window: median %.2f ms, worst %.2f ms\n", rm, rw
  printf "ratio pane/reference (median): %.2f\n", (rm > 0 ? m/rm : 0)
  printf "ratio worst pane against 50 ms: %.3f\n", w/50
}'
read -r _ stall seconds rm idle < <("$bin" clear 50000)
awk -v s="$stall" -v t="$seconds" -v r="$rm" -v i="$idle" 'BEGIN {
  printf "emptying 50,000 chunk files: longest main-queue lateness %.2f ms, %.3f s (rm -r: %.3f s)\n", s, t, r
  printf "the same heartbeat with nothing running: longest lateness %.2f ms\n", i
  printf "ratio stall against 16 ms: %.3f\n", s/16
  printf "ratio stall/idle lateness: %.2f\n", (i > 0 ? s/i : 0)
  printf "ratio emptying/rm -r: %.2f\n", (r > 0 ? t/r : 0)
}'
