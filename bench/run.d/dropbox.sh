# The Dropbox client: requests for 1,000 small creates until committed against the
# local Dropbox (batched commits against one finish per file), and the content hash
# against sha256sum of the same bytes.
set -euo pipefail
"$BENCH_BUILD/bench/bench_DropboxBench"
