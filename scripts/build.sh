#!/usr/bin/env bash
# Configures and builds into build/ (or $TARNEL_BUILD_DIR), through ccache when it is installed. Extra
# arguments go to cmake --build.
# Serialised with a lock so that parallel callers on one machine share one build tree safely.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/steps.sh
. "$ROOT/scripts/steps.sh"
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"
mkdir -p "$BUILD"
exec 9>"$BUILD/.build.lock"
flock 9
if [ ! -f "$BUILD/build.ninja" ]; then
  # shellcheck disable=SC2046
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release $(compiler_cache_args) ${TARNEL_CMAKE_ARGS:-}
fi
cmake --build "$BUILD" "$@"
