# Connecting accounts, each figure against a reference of the same run:
# - the SFTP sheet's sequence (unlock a passphrase-protected key, probe the host key,
#   check the folder) against `ssh -o BatchMode=yes host true` and an sshfs mount on
#   the same private sshd, with the key exchanges sshd logged (goal: no more than 2);
# - Google Drive's add-from of 1, 20 and 200 picked files with every request answered
#   after 30 ms: time and requests, against one serial round trip per request;
# - the longest main-queue lateness while keys are made and while unlocking (goal: none
#   over 16 ms), against the lateness with nothing running.
set -euo pipefail
bin="$BENCH_BUILD/bench/bench_ConnectBench"
latency=30

out=$("$BENCH_ROOT/scripts/with-test-services.sh" "$bin" sftp "${CONNECT_ROUNDS:-5}")
if grep -q '^sftp' <<<"$out"; then
  read -r _ ours unlock probe check kex conns < <(grep '^sftp' <<<"$out")
  read -r _ ssh skex sconns < <(grep '^ssh ' <<<"$out")
  read -r _ sshfs fkex fconns < <(grep '^sshfs' <<<"$out")
  awk -v o="$ours" -v u="$unlock" -v p="$probe" -v c="$check" -v k="$kex" -v n="$conns" \
      -v s="$ssh" -v sk="$skex" -v sn="$sconns" -v f="$sshfs" -v fk="$fkex" -v fn="$fconns" 'BEGIN {
    printf "sftp connect (unlock %.3f + probe %.3f + check %.3f s): %.3f s, %d key exchanges, %d connections\n", u, p, c, o, k, n
    printf "ssh -o BatchMode=yes host true: %.3f s, %d key exchanges, %d connections\n", s, sk, sn
    printf "sshfs mount and unmount: %.3f s, %d key exchanges, %d connections\n", f, fk, fn
    printf "ratio sftp connect/ssh true: %.2f\n", (s > 0 ? o/s : 0)
    printf "ratio sftp connect/sshfs mount: %.2f\n", (f > 0 ? o/f : 0)
    printf "ratio key exchanges against the goal of 2: %.2f\n", k/2
  }'
else
  echo "$out"
fi

for files in 1 20 200; do
  read -r _ n secs requests < <("$bin" addfrom "$files" "$latency")
  awk -v n="$n" -v s="$secs" -v r="$requests" -v l="$latency" 'BEGIN {
    printf "add-from %d files at %d ms a request: %.3f s, %d requests (%.2f a file)\n", n, l, s, r, r/n
    printf "ratio time/(requests x %d ms): %.2f\n", l, s/(r*l/1000)
  }'
done

read -r _ make unlock idle makes unlocks < <("$bin" keys)
awk -v m="$make" -v u="$unlock" -v i="$idle" -v ms="$makes" -v us="$unlocks" 'BEGIN {
  printf "making keys (%.2f s): longest main-queue lateness %.2f ms\n", ms, m
  printf "unlocking by passphrase (%.2f s): longest main-queue lateness %.2f ms\n", us, u
  printf "nothing running (1 s): longest lateness %.2f ms\n", i
  printf "ratio make stall against 16 ms: %.3f\n", m/16
  printf "ratio unlock stall against 16 ms: %.3f\n", u/16
}'
