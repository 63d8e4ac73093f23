# The read path against its ceilings, on the local Google Drive server with one
# generated file (READS_MIB MiB, 512 by default), each case paired with its
# reference in the same run and repeated READS_ROUNDS times (3); medians are printed.
#   warm, 128 KiB and 1 MiB reads (the cache holds the file) / a pread loop over a local file
#   cold sequential 1 MiB reads / curl fetching the whole file, direct and through a
#     proxy adding READS_DELAY_MS (20) each way
#   cold, 8 readers on disjoint parts / one reader (throughput per byte)
#   peak memory of the process streaming the file once, cold
# A ratio of 1 means as fast as the reference; above 1, faster.
set -euo pipefail
bin="$BENCH_BUILD/bench"
mib="${READS_MIB:-512}"
rounds="${READS_ROUNDS:-3}"
delay="${READS_DELAY_MS:-20}"
work="$BENCH_BUILD/reads-work"
rm -rf "$work"
mkdir -p "$work"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$BENCH_ROOT/bench/lib/reads-server.sh"
startReadsServer "$mib"
port=${api##*:}

coproc PROXY { exec "$bin/delay-proxy" "$port" "$delay"; }
pids+=("$PROXY_PID")
read -r proxyPort <&"${PROXY[0]}"
slow="http://127.0.0.1:$proxyPort"

head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/local.bin"
cat "$work/local.bin" > /dev/null

seconds() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["seconds"])' "$1"; }
rss() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["maxrssKiB"])' "$1"; }
client() { "$bin/reads-client" drive "$1" "$id" "$size" "$md5" "$version" "$2" "$3" "$4"; }
curlTime() {
  curl -sS -o "$work/curl.bin" -w '%{time_total}' -H 'Authorization: Bearer fake-access-token' "$1/drive/v3/files/$id?alt=media"
  rm -f "$work/curl.bin"
}

declare -A results
add() { results[$1]="${results[$1]:-} $2"; }
ratio() { python3 -c 'import sys; print(float(sys.argv[1]) / float(sys.argv[2]))' "$1" "$2"; }

for ((round = 1; round <= rounds; round++)); do
  cache="$work/cache"
  # Cold, one reader, 1 MiB reads, against curl; then the same through the proxy.
  rm -rf "$cache"
  ref=$(curlTime "$api"); out=$(client "$api" "$cache" 1048576 1)
  add cold "$(ratio "$ref" "$(seconds "$out")")"
  add memory "$(rss "$out")"
  one=$(seconds "$out")
  # Warm: the cache now holds the whole file.
  # Short runs on a busy machine: the best of three alternating tries of each side.
  for block in 131072 1048576; do
    ref=""; mine=""
    for try in 1 2 3; do
      ref="$ref $(seconds "$("$bin/reads-client" local "$work/local.bin" "$block")")"
      mine="$mine $(seconds "$(client "$api" "$cache" "$block" 1)")"
    done
    add "warm$block" "$(python3 -c 'import sys; a, b = sys.argv[1].split(), sys.argv[2].split(); print(min(map(float, a)) / min(map(float, b)))' "$ref" "$mine")"
  done
  rm -rf "$cache"
  ref=$(curlTime "$slow"); out=$(client "$slow" "$cache" 1048576 1)
  add delayed "$(ratio "$ref" "$(seconds "$out")")"
  # Eight readers on disjoint parts, cold, against the one reader above.
  rm -rf "$cache"
  out=$(client "$api" "$cache" 1048576 8)
  add eight "$(ratio "$one" "$(seconds "$out")")"
  rm -rf "$cache"
done

median() { python3 -c 'import statistics,sys; v=[float(x) for x in sys.argv[1:]]; print("%.2f  (runs: %s)" % (statistics.median(v), " ".join("%.2f" % x for x in v)))' $1; }
echo "reads of a ${mib} MiB file, median of ${rounds} paired runs (ratio = reference time / reader time):"
echo "  warm, 128 KiB reads vs a local read loop:      $(median "${results[warm131072]}")   goal >= 0.7"
echo "  warm, 1 MiB reads vs a local read loop:        $(median "${results[warm1048576]}")   goal >= 0.8"
echo "  cold sequential 1 MiB reads vs curl:           $(median "${results[cold]}")   goal >= 0.8"
echo "  the same with ${delay} ms added each way:         $(median "${results[delayed]}")   goal >= 0.8"
echo "  cold, 8 readers vs 1 reader (per byte):        $(median "${results[eight]}")   goal >= 1"
echo "  peak memory streaming the file once (MiB):     $(python3 -c 'import statistics,sys; print("%.0f" % (statistics.median([float(x) for x in sys.argv[1:]]) / 1024))' ${results[memory]})   goal <= 64"
