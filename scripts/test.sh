#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite (under Xvfb), then builds and
# runs the sanitizer configurations (scripts/sanitize.sh). Arguments go to every ctest run.
# TARNEL_SANITIZERS="asan tsan fuzz" (the default) picks the sanitizer configurations; empty skips them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh" test

status=0
start=$SECONDS
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"
# A tree that the main command configured before the test libraries were installed has no tests yet.
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q '^TARNEL_TESTS_BUILT:INTERNAL=1$' "$BUILD/CMakeCache.txt"; then
  cmake -S "$ROOT" -B "$BUILD" >/dev/null
fi
"$ROOT/scripts/build.sh"
(cd "$BUILD" && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --timeout 600 "$@") || status=1
echo "test.sh: build and suite took $((SECONDS - start)) s"

for config in ${TARNEL_SANITIZERS-asan tsan fuzz}; do
  start=$SECONDS
  "$ROOT/scripts/sanitize.sh" "$config" -- "$@" || status=1
  echo "test.sh: $config build and suite took $((SECONDS - start)) s"
done
exit "$status"
