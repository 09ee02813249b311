#!/usr/bin/env bash
# Installs what is needed, builds the plug-in (VST3, LV2, Standalone), Tarnel Kick Feed (VST3, LV2) and
# the offline renderer, installs the VST3 and LV2 bundles into the user's plug-in folders and
# tarnel-render into ~/.local/bin, and ends with the renderer's demo: a kick and bass loop aligned,
# written into a folder it prints.
# One line per step with its time; the package manager's and the compiler's output go to build/logs/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/steps.sh
. "$ROOT/scripts/steps.sh"
total=$SECONDS
"$ROOT/scripts/setup.sh" build
BUILD="${TARNEL_BUILD_DIR:-$ROOT/build}"
ART="$BUILD/Source/Tarnel_artefacts/Release"
FEED_ART="$BUILD/Source/kickfeed/TarnelKickFeed_artefacts/Release"
BUILD_LOG="$BUILD/logs/build.log"
mkdir -p "$BUILD/logs"
: >"$BUILD_LOG"
# Only what is installed and run below; the test command builds everything else.
step "build: VST3, LV2, Standalone, Kick Feed and tarnel-render (log: $BUILD_LOG)" \
  logged "$BUILD_LOG" "$ROOT/scripts/build.sh" --target Tarnel_VST3 Tarnel_LV2 Tarnel_Standalone \
  TarnelKickFeed_VST3 TarnelKickFeed_LV2 tarnel-render

install_start=$SECONDS
VST3_DIR="${HOME}/.vst3"
LV2_DIR="${HOME}/.lv2"
mkdir -p "$VST3_DIR" "$LV2_DIR"
rm -rf "$VST3_DIR/Tarnel.vst3" "$LV2_DIR/Tarnel.lv2" "$VST3_DIR/TarnelKickFeed.vst3" "$LV2_DIR/TarnelKickFeed.lv2"
cp -R "$ART/VST3/Tarnel.vst3" "$FEED_ART/VST3/TarnelKickFeed.vst3" "$VST3_DIR/"
cp -R "$ART/LV2/Tarnel.lv2" "$FEED_ART/LV2/TarnelKickFeed.lv2" "$LV2_DIR/"
echo "Installed VST3: $VST3_DIR/Tarnel.vst3, $VST3_DIR/TarnelKickFeed.vst3"
echo "Installed LV2:  $LV2_DIR/Tarnel.lv2, $LV2_DIR/TarnelKickFeed.lv2"
echo "Standalone:     $ART/Standalone/Tarnel"

# The Ardour action scripts, where Ardour's Script Manager finds them (Edit > Lua Scripts).
ARDOUR_SCRIPTS="${XDG_CONFIG_HOME:-$HOME/.config}/ardour7/scripts"
mkdir -p "$ARDOUR_SCRIPTS"
install -m 644 "$ROOT/ardour/tarnel_align_bass_to_kick.lua" "$ROOT/ardour/tarnel_remove_kick_feed.lua" "$ARDOUR_SCRIPTS/"
echo "Ardour:         $ARDOUR_SCRIPTS/tarnel_*.lua"

BIN_DIR="${HOME}/.local/bin"
mkdir -p "$BIN_DIR"
install -m 755 "$BUILD/Source/cli/tarnel-render" "$BIN_DIR/tarnel-render"
echo "Installed CLI:  $BIN_DIR/tarnel-render"
case ":${PATH}:" in
  *":$BIN_DIR:"*) ;;
  *) echo "                (add $BIN_DIR to PATH to call it as tarnel-render)" ;;
esac
echo "install ... $(step_seconds $((SECONDS - install_start)))"

DEMO_DIR="${TARNEL_DEMO_DIR:-$BUILD/demo}"
echo
echo "Demo: tarnel-render --demo $DEMO_DIR"
demo_start=$SECONDS
"$BIN_DIR/tarnel-render" --demo "$DEMO_DIR"
echo "demo ... $(step_seconds $((SECONDS - demo_start)))"
echo "run.sh: done in $(step_seconds $((SECONDS - total)))"
