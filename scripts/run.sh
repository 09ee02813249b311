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
# The CPU time this shell's finished children have used so far, in hundredths of a second: user and
# system (cutime and cstime in /proc, in clock ticks).
children_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print int($14 * 100 / hz), int($15 * 100 / hz) }' "/proc/$$/stat"
}
cpu_seconds() { printf '%d.%d s' $(($1 / 100)) $((($1 % 100) / 10)); }

# Only what is installed and run below; the test command builds everything else.
read -r user_before sys_before < <(children_cpu)
build_start=$SECONDS
step "build: VST3, LV2, Standalone, Kick Feed and tarnel-render (log: $BUILD_LOG)" \
  logged "$BUILD_LOG" "$ROOT/scripts/build.sh" --target Tarnel_VST3 Tarnel_LV2 Tarnel_Standalone \
  TarnelKickFeed_VST3 TarnelKickFeed_LV2 tarnel-render
read -r user_after sys_after < <(children_cpu)
# How much CPU the build took and how many cores it kept busy tells a slow machine from a slow build.
build_user=$((user_after - user_before))
build_sys=$((sys_after - sys_before))
build_wall=$((SECONDS - build_start))
busy="$(awk -v c=$((build_user + build_sys)) -v w="$build_wall" 'BEGIN { printf "%.1f", (w > 0 ? c / 100 / w : 0) }')"
echo "build CPU: $(cpu_seconds $((build_user + build_sys))) (user $(cpu_seconds "$build_user"), system $(cpu_seconds "$build_sys")), $busy of $(nproc) cores busy"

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
read -r user_end sys_end < <(children_cpu)
echo "run.sh: done in $(step_seconds $((SECONDS - total))), $(cpu_seconds $((user_end + sys_end))) of CPU"
