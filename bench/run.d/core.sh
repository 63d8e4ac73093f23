# The encryption format against plain AES-256-GCM, and chunk-cache hits against a
# plain local file.
set -euo pipefail
"$BENCH_BUILD/bench/bench_EncryptionBench" --benchmark_min_time=0.2
"$BENCH_BUILD/bench/bench_ChunkReadsBench" --benchmark_min_time=0.2
