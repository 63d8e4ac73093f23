#!/usr/bin/env bash
# Installs what is missing, builds everything with address and undefined-behaviour
# sanitizers, runs libFuzzer on every fuzz target for a few seconds (a clang build:
# TD_FUZZ_SECONDS per target, 0 to skip), and runs every test through CTest (which
# replays each fuzz target's corpus too). Fails when either fails. The view tests write
# a screenshot of every window and panel state to <build>/screenshots. TD_JOBS limits how
# many compilers, fuzzers and tests run at once (default: one per processor).
# Fuzzers and tests run with a private home and XDG folders; the run fails when the
# user's own tarveldrive folders changed meanwhile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
parallel=$(td_jobs)
"$root/scripts/install-deps.sh" --test-clients
build="${TD_TEST_BUILD_DIR:-$root/build/test}"
"$root/scripts/build-tests.sh" "$build"

source "$root/scripts/private-home.sh"
# The cache stays the user's own: the fuzz build below compiles through it too.
CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}
export CCACHE_DIR
homes=("$HOME")
passwd_home=$(getent passwd "$(id -u)" | cut -d: -f6 || true)
[ -n "$passwd_home" ] && [ "$passwd_home" != "$HOME" ] && homes+=("$passwd_home")
before=()
for home in "${homes[@]}"; do before+=("$(td_home_snapshot "$home")"); done
private=$(mktemp -d "${TMPDIR:-/tmp}/td-test-home-XXXXXX")
trap 'rm -rf --one-file-system "$private" 2>/dev/null || true' EXIT
td_private_home "$private"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fuzzed=0
if [ "${TD_FUZZ_SECONDS:-5}" != 0 ]; then
  TD_JOBS=$parallel "$root/tests/fuzz/run-libfuzzer.sh" "" "${TD_FUZZ_SECONDS:-5}" || fuzzed=$?
fi
cd "$build"
tested=0
"$root/scripts/with-test-services.sh" ctest --output-on-failure -j "$parallel" --timeout 300 "$@" || tested=$?
# The view tests render every window and panel state they reach into one folder.
if [ -d "$build/screenshots" ]; then
  echo "screenshots of the windows and panels: $build/screenshots ($(find "$build/screenshots" -name '*.png' | wc -l) images)"
fi
guarded=0
for i in "${!homes[@]}"; do td_home_unchanged "${homes[$i]}" "${before[$i]}" || guarded=1; done
# Every failure is named: the tests' exit code alone would hide the others.
[ "$fuzzed" != 0 ] && echo "the fuzz step failed (exit $fuzzed): see its output above" >&2
[ "$tested" != 0 ] && exit "$tested"
[ "$guarded" != 0 ] && exit 1
exit "$fuzzed"
