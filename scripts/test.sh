#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite (under Xvfb).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"
cd "$BUILD"
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --timeout 600 "$@"
