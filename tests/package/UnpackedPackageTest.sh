#!/usr/bin/env bash
# Builds the Debian package from this build tree and unpacks it with dpkg-deb -x into a temporary
# folder (nothing is installed). Checks what a user gets: control fields, lintian's verdict, layout
# and modes, stripped binaries whose libraries resolve, manual pages that carry every option of
# --help, the renderer's demo run from the unpacked tree, and the plug-in bundles (Tarnel and Tarnel
# Kick Feed) loaded from there by the host tests' loader.
# Usage: UnpackedPackageTest.sh CPACK CPACK_CONFIG HOST_TESTS VERSION
set -euo pipefail
CPACK="$1"
CONFIG="$2"
HOST_TESTS="$3"
VERSION="$4"

WORK="$(mktemp -d /tmp/tarnel-package-test-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() { # what actual expected
  [ "$2" = "$3" ] || fail "$1 is '$2', expected '$3'"
}

# gzip instead of the release's xz: the same package, packed in a fraction of the time.
if ! "$CPACK" --config "$CONFIG" -B "$WORK/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
ARCH="$(dpkg --print-architecture)"
DEB="$WORK/out/tarnel_${VERSION}_${ARCH}.deb"
if [ ! -f "$DEB" ]; then
  echo "FAIL: no $(basename "$DEB") among: $(ls "$WORK/out")" >&2
  exit 1
fi

# Control fields: identity from VERSION, the section, and Depends computed from the binaries.
expect_eq Package "$(dpkg-deb -f "$DEB" Package)" tarnel
expect_eq Version "$(dpkg-deb -f "$DEB" Version)" "$VERSION"
expect_eq Architecture "$(dpkg-deb -f "$DEB" Architecture)" "$ARCH"
expect_eq Section "$(dpkg-deb -f "$DEB" Section)" sound
depends="$(dpkg-deb -f "$DEB" Depends)"
depends_names="$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")"
for lib in libc6 libstdc++6 libasound2 libfreetype6 libx11-6; do
  grep -qxF "$lib" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done

# Debian's own checks; errors fail (warnings are printed).
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error "$DEB" >"$WORK/lintian.log" 2>&1; then
    fail "lintian reports errors"
  fi
  grep -E "^[EW]: " "$WORK/lintian.log" >&2 || true
else
  echo "lintian is not installed (scripts/setup.sh installs it): its checks were skipped" >&2
fi

ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"
VST3_SO="usr/lib/vst3/Tarnel.vst3/Contents/$(uname -m)-linux/Tarnel.so"
FEED_VST3_SO="usr/lib/vst3/TarnelKickFeed.vst3/Contents/$(uname -m)-linux/TarnelKickFeed.so"

# Every path the package must hold, with its mode.
while read -r mode path; do
  if [ ! -e "$ROOT/$path" ]; then
    fail "missing /$path"
  else
    expect_eq "mode of /$path" "$(stat -c %a "$ROOT/$path")" "$mode"
  fi
done <<EOF
755 usr/bin/tarnel
755 usr/bin/tarnel-render
755 usr/lib/vst3/Tarnel.vst3
644 $VST3_SO
755 usr/lib/lv2/Tarnel.lv2
644 usr/lib/lv2/Tarnel.lv2/libTarnel.so
644 usr/lib/lv2/Tarnel.lv2/manifest.ttl
755 usr/lib/vst3/TarnelKickFeed.vst3
644 $FEED_VST3_SO
755 usr/lib/lv2/TarnelKickFeed.lv2
644 usr/lib/lv2/TarnelKickFeed.lv2/libTarnelKickFeed.so
644 usr/lib/lv2/TarnelKickFeed.lv2/dsp.ttl
644 usr/share/applications/tarnel.desktop
644 usr/share/icons/hicolor/scalable/apps/tarnel.svg
644 usr/share/man/man1/tarnel.1.gz
644 usr/share/man/man1/tarnel-render.1.gz
644 usr/share/doc/tarnel/copyright
644 usr/share/doc/tarnel/changelog.gz
644 usr/share/ardour7/scripts/tarnel_align_bass_to_kick.lua
644 usr/share/ardour7/scripts/tarnel_remove_kick_feed.lua
EOF
expect_eq "top-level folders" "$(cd "$ROOT" && find . -mindepth 1 -maxdepth 2 -type d | sort | tr '\n' ' ')" \
  "./usr ./usr/bin ./usr/lib ./usr/share "

# Binaries stripped as Debian expects, and every library they need found on this system.
for elf in usr/bin/tarnel usr/bin/tarnel-render "$VST3_SO" usr/lib/lv2/Tarnel.lv2/libTarnel.so \
  "$FEED_VST3_SO" usr/lib/lv2/TarnelKickFeed.lv2/libTarnelKickFeed.so; do
  [ -f "$ROOT/$elf" ] || continue
  sections="$(readelf -SW "$ROOT/$elf")"
  for section in .symtab .comment .debug_info; do
    if grep -qF " $section " <<<"$sections"; then fail "/$elf keeps its $section section"; fi
  done
  if ldd "$ROOT/$elf" | grep -q "not found"; then fail "/$elf needs a library that is not found"; fi
done

# The desktop entry starts the standalone by its command and names the packaged icon.
desktop="$ROOT/usr/share/applications/tarnel.desktop"
if [ -f "$desktop" ]; then
  grep -qx "Exec=tarnel" "$desktop" || fail "desktop entry does not run tarnel"
  grep -qx "Icon=tarnel" "$desktop" || fail "desktop entry does not name the icon tarnel"
fi

# Ardour's Script Manager lists the action scripts by the names the README gives.
for script in "tarnel_align_bass_to_kick.lua:Tarnel: Align Bass to Kick" \
  "tarnel_remove_kick_feed.lua:Tarnel: Remove Kick Feed Routing"; do
  file="$ROOT/usr/share/ardour7/scripts/${script%%:*}"
  [ -f "$file" ] || continue
  grep -qE '\["type"\] *= *"EditorAction"' "$file" || fail "/${file#"$ROOT/"} is not an editor action"
  grep -qE "name *= *\"${script#*:}\"" "$file" || fail "/${file#"$ROOT/"} is not named ${script#*:}"
done

# The manual page carries every option the program's --help lists, and the program's version.
RENDER="$ROOT/usr/bin/tarnel-render"
expect_eq "tarnel-render --version" "$("$RENDER" --version)" "tarnel-render $VERSION"
help="$("$RENDER" --help)"
page="$(gzip -dc "$ROOT/usr/share/man/man1/tarnel-render.1.gz" | sed 's/\\-/-/g')"
grep -qF "\"tarnel-render $VERSION\"" <<<"$page" || fail "manual page is not of version $VERSION"
flags="$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)"
[ -n "$flags" ] || fail "no options found in --help"
for flag in $flags; do
  grep -qF -- "$flag" <<<"$page" || fail "manual page lacks $flag"
done
expect_eq "changelog's first line" "$(gzip -dc "$ROOT/usr/share/doc/tarnel/changelog.gz" | head -n1 | cut -d';' -f1)" \
  "tarnel ($VERSION) unstable"

# The unpacked renderer runs its demo.
if "$RENDER" --no-progress --demo "$WORK/demo" >"$WORK/demo.log" 2>&1; then
  for f in demo-kick.wav demo-bass.wav demo-bass-aligned.wav demo-report.json demo-plot.png; do
    [ -s "$WORK/demo/$f" ] || fail "the demo wrote no $f"
  done
else
  cat "$WORK/demo.log" >&2
  fail "tarnel-render --demo failed"
fi

# The unpacked bundles load through the host tests' loader. A missing bundle must fail there, which
# shows that the loader takes the bundle it is given rather than the build's own.
export TARNEL_TEST_VST3_BUNDLE="$ROOT/usr/lib/vst3/Tarnel.vst3"
export TARNEL_TEST_LV2_BUNDLE="$ROOT/usr/lib/lv2/Tarnel.lv2"
export TARNEL_TEST_FEED_VST3_BUNDLE="$ROOT/usr/lib/vst3/TarnelKickFeed.vst3"
export TARNEL_TEST_FEED_LV2_BUNDLE="$ROOT/usr/lib/lv2/TarnelKickFeed.lv2"
if ! "$HOST_TESTS" --gtest_brief=1 >"$WORK/host.log" 2>&1; then
  cat "$WORK/host.log" >&2
  fail "the host tests failed on the unpacked bundles"
fi
if TARNEL_TEST_VST3_BUNDLE="$WORK/none.vst3" TARNEL_TEST_LV2_BUNDLE="$WORK/none.lv2" \
  "$HOST_TESTS" --gtest_filter='Bundles/HostLoad.Reports*' >"$WORK/host-none.log" 2>&1; then
  fail "the host tests passed without a bundle: they do not load the bundle they are given"
fi
if TARNEL_TEST_FEED_VST3_BUNDLE="$WORK/none.vst3" TARNEL_TEST_FEED_LV2_BUNDLE="$WORK/none.lv2" \
  "$HOST_TESTS" --gtest_filter='Bundles/KickFeedHost.Reports*' >"$WORK/feed-none.log" 2>&1; then
  fail "the Kick Feed host tests passed without a bundle: they do not load the bundle they are given"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed on $(basename "$DEB")" >&2
  exit 1
fi
echo "$(basename "$DEB"): layout, control fields, manual pages, demo and host loading checked"
