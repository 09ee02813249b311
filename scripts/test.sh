#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite (under Xvfb), then builds and
# runs the sanitizer configurations (scripts/sanitize.sh). Arguments go to every ctest run.
# TARNEL_SANITIZERS="asan tsan fuzz" (the default) picks the sanitizer configurations; empty skips them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"

status=0
start=$SECONDS
"$ROOT/scripts/build.sh"
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"
(cd "$BUILD" && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --timeout 600 "$@") || status=1
echo "test.sh: build and suite took $((SECONDS - start)) s"

for config in ${TARNEL_SANITIZERS-asan tsan fuzz}; do
  start=$SECONDS
  "$ROOT/scripts/sanitize.sh" "$config" -- "$@" || status=1
  echo "test.sh: $config build and suite took $((SECONDS - start)) s"
done
exit "$status"
