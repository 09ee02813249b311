#!/usr/bin/env bash
# Configures and builds into build/ (or $TARNEL_BUILD_DIR). Extra arguments go to cmake --build.
# Serialised with a lock so that parallel callers on one machine share one build tree safely.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"
mkdir -p "$BUILD"
exec 9>"$BUILD/.build.lock"
flock 9
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release ${TARNEL_CMAKE_ARGS:-}
fi
cmake --build "$BUILD" "$@"
