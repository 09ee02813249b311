#!/usr/bin/env bash
# Builds and runs the test suite's sanitizer configurations, each in its own folder next to build/:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer: engine, processor and renderer tests (these run
#         the instrumented tarnel-render as a subprocess). Our code is instrumented; JUCE's modules are
#         the plain build's (ASan's allocator still guards every allocation JUCE makes).
#   tsan  ThreadSanitizer: processor tests (the threaded ones drive the processor against a running
#         audio thread), with JUCE's modules instrumented too, so that races through them are seen.
#   fuzz  The libFuzzer targets of the parsers of outside input (tests/fuzz/: state block, audio-file
#         headers and samples, command line, update answer, preferences file), built with Clang and
#         both sanitizers by scripts/fuzz.sh;
#         each replays its seed corpus and fuzzes from it for a fixed number of inputs with a fixed seed,
#         the same work on every machine (tests/fuzz/CMakeLists.txt; TARNEL_FUZZ_RUNS=N sets N for all).
# Only the plug-in's shared code, tarnel-render and these tests are built: no bundles, no benchmarks,
# no host tests.
# Any finding fails its test (tests/sanitizers/SanitizerOptions.cpp); findings inside JUCE's or the
# system's own code are listed with their reasons in tests/sanitizers/*.supp.
# Usage: scripts/sanitize.sh [asan] [tsan] [fuzz] [-- ctest arguments]   (default: all three)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/steps.sh
. "$ROOT/scripts/steps.sh"
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"

configs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  configs+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ "${#configs[@]}" -gt 0 ] || configs=(asan tsan fuzz)

status=0
for config in "${configs[@]}"; do
  if [ "$config" = fuzz ]; then
    TARNEL_CMAKE_ARGS="${TARNEL_CMAKE_ARGS:-} -DTARNEL_FUZZ_RUNS=${TARNEL_FUZZ_RUNS:-}" \
      "$ROOT/scripts/fuzz.sh" --build
    start=$SECONDS
    if (cd "$BUILD-fuzz" && ctest --output-on-failure --timeout 1200 "$@"); then
      echo "sanitize: fuzz passed ($((SECONDS - start)) s of fuzzing)"
    else
      echo "sanitize: fuzz FAILED" >&2
      status=1
    fi
    continue
  fi
  case "$config" in
    asan) sanitize="address;undefined"; tests="engine;plugin;cli"; juce=OFF ;;
    tsan) sanitize="thread"; tests="plugin"; juce=ON ;;
    *) echo "sanitize: unknown configuration '$config' (asan, tsan or fuzz)" >&2; exit 2 ;;
  esac
  dir="$BUILD-$config"
  mkdir -p "$dir"
  (
    exec 9>"$dir/.build.lock"
    flock 9
    # Configured every time, so that a changed selection reaches an existing folder. Only the tests'
    # targets are built; a plain JUCE is compiled exactly as in the plain build (tarnel_juce holds it
    # apart from the plug-ins' own settings), so that ccache gives its objects back.
    # shellcheck disable=SC2046
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release $(compiler_cache_args) ${TARNEL_CMAKE_ARGS:-} \
      -DTARNEL_SANITIZE="$sanitize" -DTARNEL_SANITIZE_JUCE="$juce" -DTARNEL_TESTS="$tests" \
      -DTARNEL_BUILD_PLUGIN_FORMATS=OFF -DTARNEL_BUILD_STANDALONE=OFF -DTARNEL_BUILD_BENCH=OFF >/dev/null
    targets=()
    for t in ${tests//;/ }; do targets+=("tarnel_${t}_tests"); done
    cmake --build "$dir" --target "${targets[@]}"
  )
  start=$SECONDS
  if (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --timeout 1200 "$@"); then
    echo "sanitize: $config passed ($((SECONDS - start)) s of tests)"
  else
    echo "sanitize: $config FAILED" >&2
    status=1
  fi
done
exit "$status"
