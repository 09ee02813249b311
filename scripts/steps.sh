# Sourced by the scripts: one line per step with the time it took, and the tail of a step's log if it
# fails. On a terminal the line starts when the step does and gets its time when it ends.

step_seconds() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%d min %02d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}

# step "text" command...: runs the command as one step. It runs as a job of its own, so that the
# caller's set -e still stops it at its first failing command (an if would switch that off).
step() {
  local text=$1
  shift
  local start=$SECONDS
  if [ -t 1 ]; then printf '%s ... ' "$text"; fi
  "$@" &
  if wait $!; then
    if [ -t 1 ]; then
      printf '%s\n' "$(step_seconds $((SECONDS - start)))"
    else
      printf '%s ... %s\n' "$text" "$(step_seconds $((SECONDS - start)))"
    fi
  else
    local status=$?
    if [ -t 1 ]; then printf 'failed\n'; else printf '%s ... failed\n' "$text"; fi
    return "$status"
  fi
}

# logged LOG command...: runs the command with all its output appended to LOG; on failure prints where
# the log is and its last lines.
logged() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if "$@" >>"$log" 2>&1; then
    return 0
  else
    local status=$?
    {
      echo
      echo "---- last lines of $log ----"
      tail -n 25 "$log"
      echo "----"
    } >&2
    return "$status"
  fi
}

# compiler_cache_args: the CMake options that compile through Debian's ccache (scripts/setup.sh test
# installs it) when it is there, so that a tree configured anew, or one of the sanitizer or fuzz trees,
# compiles only what changed since anything was compiled with the same settings on this machine.
compiler_cache_args() {
  if command -v ccache >/dev/null 2>&1; then
    echo "-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  fi
}
