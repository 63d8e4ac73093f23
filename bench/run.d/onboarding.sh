# The onboarding window's frames at 1440 × 900 on an X server (Xvfb with openbox): page
# 2, whose drop scene moves without end, and page 5, each for a window of seconds.
# Against the frame budget of a 120 Hz screen (8 ms; goal: every page under it) and
# a quarter of a core (goal: the process under it while the page shows).
set -euo pipefail
seconds=${TD_ONBOARDING_SECONDS:-20}
fonts="$BENCH_BUILD/Tarveldrive/share/tarveldrive/fonts"
out=$("$BENCH_ROOT/tests/desktop/with-xvfb.sh" "$BENCH_BUILD/bench/bench_OnboardingFramesBench" "$seconds" "$fonts")
while read -r _ page frames mean p95 worst cpu; do
  awk -v s="$seconds" -v p="$page" -v n="$frames" -v m="$mean" -v q="$p95" -v w="$worst" -v c="$cpu" 'BEGIN {
    printf "onboarding page %d over %d s: %d frames (%.1f/s), mean %.2f ms, 95th percentile %.2f ms, worst %.2f ms, cpu %.1f%% of a core\n",
           p, s, n, n / s, m, q, w, 100 * c
    printf "ratio page %d frame (95th percentile) / 8 ms budget: %.2f (goal: below 1)\n", p, q / 8
    printf "ratio page %d cpu / a quarter of a core: %.2f (goal: below 1)\n", p, c / 0.25
  }'
done < <(grep '^page ' <<<"$out")
