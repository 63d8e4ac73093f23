# Sequential reads through a real mount of the drive, on the local Google Drive server
# with one generated file (MOUNT_MIB MiB, 1024 by default), MOUNT_ROUNDS paired runs (3):
#   cold: the first read through a fresh mount and empty chunk cache / curl fetching
#     the same file from the same server
#   warm: a read once the chunk cache holds the file (the kernel's page cache dropped)
#     / the same read of a local file through a minimal passthrough file system
# Reads are 1 MiB read(2) calls by another process; MOUNT_MAX_IO sets the drive's and
# the passthrough's max_read and read-ahead (1 MiB). Ratio = reference time / drive
# time: 1 means as fast, above 1 faster. Needs /dev/fuse.
set -euo pipefail
bin="$BENCH_BUILD/bench"
mib="${MOUNT_MIB:-1024}"
rounds="${MOUNT_ROUNDS:-3}"
maxio="${MOUNT_MAX_IO:-1048576}"
if [ ! -w /dev/fuse ]; then echo "mount bench: no /dev/fuse, skipped"; exit 0; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/td-mount-bench.XXXXXX")
mkdir -p "$work/mnt" "$work/pass" "$work/local"

pids=()
cleanup() {
  fusermount3 -u -z -q "$work/mnt" 2>/dev/null || true
  fusermount3 -u -z -q "$work/pass" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$BENCH_ROOT/bench/lib/reads-server.sh"
startReadsServer "$mib"
head -c "$size" /dev/urandom > "$work/local/bench.bin"

# Seconds to read a file start to end with 1 MiB reads, after dropping its cached pages.
readTime() {
  python3 - "$1" <<'PY'
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
buf = bytearray(1 << 20)
view = memoryview(buf)
start = time.monotonic()
while os.readv(fd, [view]) > 0:
    pass
print(time.monotonic() - start)
os.close(fd)
PY
}
curlTime() {
  curl -sS -o /dev/null -w '%{time_total}' -H 'Authorization: Bearer fake-access-token' "$api/drive/v3/files/$id?alt=media"
}
waitMounted() {
  for _ in $(seq 1 300); do mountpoint -q "$1" && return 0; sleep 0.1; done
  echo "mount bench: $1 never mounted" >&2; return 1
}
ratio() { python3 -c 'import sys; print(float(sys.argv[1]) / float(sys.argv[2]))' "$1" "$2"; }
declare -A results
add() { results[$1]="${results[$1]:-} $2"; }

"$bin/mini-passthrough" "$work/local" "$work/pass" "$maxio" &
pids+=("$!")
waitMounted "$work/pass"
file="$work/mnt/Google Drive/bench.bin"
for ((round = 1; round <= rounds; round++)); do
  rm -rf "$work/drive"
  coproc MOUNT { exec "$bin/mount-serve" "$api" "$id" "$size" "$md5" "$version" "$work/drive" "$work/mnt" "$maxio" 2>&1; }
  mountPid=$MOUNT_PID  # bash unsets MOUNT_PID once the process ends
  read -r ready <&"${MOUNT[0]}"
  [ "$ready" = ready ] || { echo "mount bench: $ready" >&2; exit 1; }
  ref=$(curlTime); mine=$(readTime "$file")
  add cold "$(ratio "$ref" "$mine")"
  # Warm: best of three alternating tries of each side.
  refs=""; mines=""
  for try in 1 2 3; do
    refs="$refs $(readTime "$work/pass/bench.bin")"
    mines="$mines $(readTime "$file")"
  done
  add warm "$(python3 -c 'import sys; a, b = sys.argv[1].split(), sys.argv[2].split(); print(min(map(float, a)) / min(map(float, b)))' "$refs" "$mines")"
  fusermount3 -u "$work/mnt"
  wait "$mountPid" 2>/dev/null || true
done

median() { python3 -c 'import statistics,sys; v=[float(x) for x in sys.argv[1:]]; print("%.2f  (runs: %s)" % (statistics.median(v), " ".join("%.2f" % x for x in v)))' $1; }
echo "sequential reads of a ${mib} MiB file through the mount, max_read $maxio, median of ${rounds} paired runs (ratio = reference time / drive time):"
echo "  cold, through the mount vs curl of the same file:     $(median "${results[cold]}")   goal >= 0.8"
echo "  warm, through the mount vs a minimal passthrough:     $(median "${results[warm]}")   goal >= 0.7"
