#!/usr/bin/env bash
# Builds the Debian package tarnel_<VERSION>_<arch>.deb into build/ (or $TARNEL_BUILD_DIR) from the
# Release build: only the shipped targets are built (nothing if they are up to date), then cpack packs
# them and lintian checks the result (its errors fail the command).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh" package
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/build.sh" --target Tarnel_VST3 Tarnel_LV2 Tarnel_Standalone TarnelKickFeed_VST3 TarnelKickFeed_LV2 \
  tarnel-render tarnel_package_files

OUT="$BUILD/package"
rm -rf "$OUT"
cpack --config "$BUILD/CPackConfig.cmake" -B "$OUT"
DEB="$(find "$OUT" -maxdepth 1 -name 'tarnel_*.deb' -print -quit)"
mv "$DEB" "$BUILD/"
DEB="$BUILD/$(basename "$DEB")"
rm -rf "$OUT"

echo
echo "lintian $(basename "$DEB"):"
lintian --fail-on error "$DEB"
echo
echo "Package: $DEB"
echo "Install: sudo apt install $DEB"
echo "Remove:  sudo apt remove tarnel"
