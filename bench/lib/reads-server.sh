# Sourced by the read benchmarks: starts the local Google Drive server holding one
# generated file of $1 MiB, adds its pid to `pids`, and sets api, id, size, md5 and
# version from the line it prints.
startReadsServer() {
  coproc SERVER { exec "$BENCH_BUILD/bench/reads-server" "$1" 2>/dev/null; }
  pids+=("$SERVER_PID")
  local line
  read -r line <&"${SERVER[0]}"
  field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$line" "$1"; }
  api=$(field api); id=$(field id); size=$(field size); md5=$(field md5); version=$(field version)
}
