# Sourced by the scripts that build or run tests: td_jobs prints how many compilers
# (and tests) may run at once: TD_JOBS when set, else the default given, else the
# number of processors. A TD_JOBS that is not a positive whole number ends the
# calling script (through its set -e) with a message.
# usage: parallel=$(td_jobs [default])
td_jobs() {
  if [ -z "${TD_JOBS:-}" ]; then
    echo "${1:-$(nproc)}"
  elif [[ "$TD_JOBS" =~ ^[1-9][0-9]{0,3}$ ]]; then
    echo "$TD_JOBS"
  else
    echo "TD_JOBS must be a positive whole number (it is \"$TD_JOBS\")" >&2
    return 2
  fi
}
