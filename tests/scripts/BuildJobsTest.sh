#!/usr/bin/env bash
# scripts/build.sh, through which the run, test and bench commands build, runs at
# most TD_JOBS compilers at once (one per processor when it is unset or empty) and
# refuses a TD_JOBS that is not a positive whole number before building anything.
# cmake is a stand-in on PATH that records its arguments.
# usage: BuildJobsTest.sh <checkout>
set -euo pipefail
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/td-jobs-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\necho "$*" >>"%s/calls"\n' "$work" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"

failed=0
check() {
  local jobs=$1 expected=$2 status=0 out
  rm -f "$work/calls"
  out=$(env TD_JOBS="$jobs" PATH="$work/bin:$PATH" "$root/scripts/build.sh" "$work/build" -DX=1 2>&1) || status=$?
  local built
  built=$(grep -- '--build' "$work/calls" 2>/dev/null || true)
  if [ "$expected" = refused ]; then
    if [ "$status" -eq 0 ] || [ -s "$work/calls" ] || ! grep -q "TD_JOBS" <<<"$out"; then
      echo "FAILED: TD_JOBS=\"$jobs\" was not refused before building (status $status, cmake: $(cat "$work/calls" 2>/dev/null))"
      failed=1
    fi
  elif [ "$status" -ne 0 ] || [ "$built" != "--build $work/build -j $expected" ]; then
    echo "FAILED: TD_JOBS=\"$jobs\" built with \"$built\" (status $status), not -j $expected"
    failed=1
  fi
}
check "" "$(nproc)"
check 3 3
check 1 1
for bad in 0 x 2x -1 " 2" 99999; do check "$bad" refused; done
[ "$failed" -eq 0 ] && echo passed
exit "$failed"
