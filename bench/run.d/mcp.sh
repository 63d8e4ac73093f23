# The MCP server against the reference filesystem MCP server (npm, pinned in
# bench/mcp/package-lock.json), both driven by the official MCP client: a listing
# of 10,000 files, a 4 MiB read (also against `head -c` of the same bytes) and a
# search of 200,000 files. Then what resolving a path by descriptor costs, against
# realpath(3) of the same path.
set -euo pipefail
here="$BENCH_ROOT/bench/mcp"
if [ ! -d "$here/node_modules" ]; then (cd "$here" && npm ci --no-audit --no-fund >/dev/null); fi
TD_MCP_BIN="$BENCH_BUILD/tarveldrive_mcp/tarveldrive-mcp" node "$here/bench.mjs"
"$BENCH_BUILD/bench/bench_McpResolveBench"
