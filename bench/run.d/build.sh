# The test command's own cost, on fresh clones of HEAD with an empty compiler cache
# of their own (as on a new machine): the cold test command's CPU time (user + system
# of every process it waited for) and wall time at each of BUILD_BENCH_JOBS (default
# "2 4"), against the same measured on a clone of BUILD_BENCH_REFERENCE (default
# d7ec463, the last commit before the build was made cheaper; "none" compares with
# that commit's figures measured once: 10,591 s CPU, 1,368 s wall at 15 jobs); then a
# second clone's build steps with the cache the first clone left warm, against the
# first clone's cold ones.
# BUILD_BENCH_TESTS=0 measures the build steps alone (the test and fuzz builds), which
# is most of the cost and far quicker to measure; BUILD_BENCH_COLD=0 leaves out the
# cold runs of the test command and their reference (the second clone's part still
# builds a first clone cold). Cold runs take long: about an hour a run at two jobs.
# Only committed work is measured.
set -euo pipefail
jobs_list=${BUILD_BENCH_JOBS:-2 4}
reference=${BUILD_BENCH_REFERENCE:-d7ec463}
run_tests=${BUILD_BENCH_TESTS:-1}
run_cold=${BUILD_BENCH_COLD:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/td-build-bench.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
[ -z "$(git -C "$BENCH_ROOT" status --porcelain --untracked-files=no)" ] ||
  echo "note: the checkout has uncommitted changes; the bench measures HEAD only"

# clone <name> <revision>: a fresh clone in $work/<name> at that revision.
clone() {
  rm -rf "${work:?}/$1"
  git clone -q --no-local "$BENCH_ROOT" "$work/$1"
  git -C "$work/$1" checkout -q "$2"
}

# measure <clone> <jobs> <cache>: runs the test command (or its build steps) there and
# prints "cpu wall" in seconds.
measure() {
  local dir=$1 jobs=$2 cache=$3 out="$work/time.$RANDOM"
  local steps=(bash "$dir/scripts/test.sh")
  if [ "$run_tests" = 0 ]; then
    # The test command's own build of the tests; a clone from before it had one built
    # them with these options.
    local build_tests="'$dir/scripts/build-tests.sh' '$dir/build/test'"
    [ -x "$dir/scripts/build-tests.sh" ] ||
      build_tests="'$dir/scripts/build.sh' '$dir/build/test' -DCMAKE_BUILD_TYPE=Debug -DTD_SANITIZE=ON -DTD_BUILD_TESTS=ON"
    steps=(bash -c "set -e; '$dir/scripts/install-deps.sh' --test-clients >/dev/null
      $build_tests >/dev/null
      TD_JOBS=$jobs '$dir/tests/fuzz/run-libfuzzer.sh' '' 0 >/dev/null")
  fi
  mkdir -p "$cache"
  if ! CCACHE_DIR="$cache" TD_JOBS="$jobs" /usr/bin/time -f '%U %S %e' -o "$out" "${steps[@]}" \
      >"$work/log" 2>&1; then
    tail -30 "$work/log" >&2
    echo "build bench: the run in $dir failed" >&2
    return 1
  fi
  awk '{ printf "%.0f %.0f\n", $1 + $2, $3 }' "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
minutes() { awk -v s="$1" 'BEGIN { printf "%.1f min", s / 60 }'; }

what="test command"
[ "$run_tests" = 0 ] && what="test build steps"
cold_jobs=$jobs_list
[ "$run_cold" = 0 ] && cold_jobs=""
for jobs in $cold_jobs; do
  clone ours HEAD
  read -r cpu wall < <(measure "$work/ours" "$jobs" "$work/cache-ours")
  rm -rf "$work/ours" "$work/cache-ours"
  if [ "$reference" = none ]; then
    ref_cpu=10591
    ref_wall=$(awk -v j="$jobs" 'BEGIN { printf "%.0f", (j >= 15 ? 1368 : 10591 / j) }')
    label="d7ec463's figures"
  else
    clone reference "$reference"
    read -r ref_cpu ref_wall < <(measure "$work/reference" "$jobs" "$work/cache-reference")
    rm -rf "$work/reference" "$work/cache-reference"
    label="$reference"
  fi
  echo "cold $what, TD_JOBS=$jobs: CPU $(minutes "$cpu") ($(ratio "$cpu" "$ref_cpu")x $label's $(minutes "$ref_cpu")), wall $(minutes "$wall") ($(ratio "$wall" "$ref_wall")x $label's $(minutes "$ref_wall"))"
done

# A second clone in another folder, after a first one filled the cache.
jobs=${jobs_list%% *}
saved=$run_tests
run_tests=0
clone first HEAD
read -r cold_cpu cold_wall < <(measure "$work/first" "$jobs" "$work/cache")
size=$(du -sh "$work/first/build/test" | cut -f1)
# Only the cache the first clone filled is wanted: its builds would double the disk.
rm -rf "$work/first"
clone second HEAD
read -r warm_cpu warm_wall < <(measure "$work/second" "$jobs" "$work/cache")
run_tests=$saved
echo "the first clone's test build steps with an empty cache, TD_JOBS=$jobs: CPU $(minutes "$cold_cpu"), wall $(minutes "$cold_wall")"
echo "a second clone's test build steps with the cache warm, TD_JOBS=$jobs: wall $(minutes "$warm_wall") ($(ratio "$warm_wall" "$cold_wall")x the cold $(minutes "$cold_wall")), CPU $(minutes "$warm_cpu") ($(ratio "$warm_cpu" "$cold_cpu")x)"
echo "the test build folder: $size"
