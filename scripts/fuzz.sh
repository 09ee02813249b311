#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with Clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into their own folder next to build/ (build-fuzz), and runs one of them for a longer time:
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options]    TARGET: state, audio_file, command_line,
#                                                           version_file or preferences
# SECONDS defaults to 600 (a first option that is not a whole number is passed on to libFuzzer). The run starts from the target's seed corpus (tests/fuzz/corpus/TARGET) and
# what earlier runs found (build-fuzz/corpus/TARGET, which receives the new inputs); a crash, hang or
# failed check leaves its input in build-fuzz/findings/. Extra arguments go to libFuzzer, for example
# -jobs=2 -workers=2 for two processes. A finding that is fixed goes into the seed corpus with its fix.
#   scripts/fuzz.sh --build    only builds the targets (scripts/sanitize.sh fuzz builds and runs the
#                              bounded runs of the test command)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/steps.sh
. "$ROOT/scripts/steps.sh"
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}-fuzz"

build() {
  mkdir -p "$BUILD"
  (
    exec 9>"$BUILD/.build.lock"
    flock 9
    # shellcheck disable=SC2046
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release $(compiler_cache_args) \
      ${TARNEL_CMAKE_ARGS:-} \
      -DTARNEL_FUZZ=ON -DTARNEL_SANITIZE="address;undefined" -DTARNEL_SANITIZE_JUCE=ON >/dev/null
    cmake --build "$BUILD" --target fuzz_state fuzz_audio_file fuzz_command_line fuzz_version_file \
      fuzz_preferences
  )
}

case "${1:-}" in
  --build) build; exit 0 ;;
  state|audio_file|command_line|version_file|preferences) ;;
  *) echo "usage: scripts/fuzz.sh state|audio_file|command_line|version_file|preferences [SECONDS] [libFuzzer options] | --build" >&2; exit 2 ;;
esac
target="$1"
shift
# SECONDS is optional: the next argument is taken as it only when it is a whole number, so that libFuzzer
# options may follow the target directly.
seconds=600
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
if [ -n "${TARNEL_FUZZ_DRY_RUN:-}" ]; then
  # Prints the run's command line instead of building and running it (the script's own test).
  build() { :; }
  exec() { printf '%s\n' "$*"; }
fi
build
max_len=4096
case "$target" in command_line|version_file) max_len=1024 ;; esac
mkdir -p "$BUILD/corpus/$target" "$BUILD/findings"
exec "$BUILD/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -dict="$ROOT/tests/fuzz/$target.dict" -artifact_prefix="$BUILD/findings/$target-" \
  "$@" "$BUILD/corpus/$target" "$ROOT/tests/fuzz/corpus/$target"
