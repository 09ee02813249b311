#!/usr/bin/env bash
# Installs what a command needs on Debian 12 (as root or with sudo) and unpacks JUCE 8 from Debian's
# archive into .deps/ (ignored), the version pinned in scripts/juce.sha256. Safe to re-run; installs
# only what is missing.
#   scripts/setup.sh [build]   what scripts/run.sh needs: compiler, CMake, Ninja, the libraries JUCE
#                              links, and JUCE
#   scripts/setup.sh package   adds what scripts/package.sh needs (dpkg-dev, lintian)
#   scripts/setup.sh test      adds what scripts/test.sh needs (GoogleTest, Google Benchmark, Xvfb,
#                              Ardour, numpy, clang with libFuzzer, ccache, and the packaging tools for
#                              the package test)
# The package manager's output goes to build/logs/setup.log ($TARNEL_BUILD_DIR/logs); its last lines
# are printed if it fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"
JUCE_DIR="$DEPS/juce"
LOG="${TARNEL_BUILD_DIR:-$ROOT/build}/logs/setup.log"
# shellcheck source=scripts/steps.sh
. "$ROOT/scripts/steps.sh"

# Building the plug-in and the renderer (python3 makes the package's manual pages at configure time;
# the fonts draw the demo's picture).
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  fonts-dejavu-core
)
PACKAGE_PACKAGES=(dpkg-dev file lintian)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth ca-certificates git
  ardour python3-numpy
  clang libclang-rt-14-dev
  ccache
)

PACKAGES=("${BUILD_PACKAGES[@]}")
case "${1:-build}" in
  build) ;;
  package) PACKAGES+=("${PACKAGE_PACKAGES[@]}") ;;
  test) PACKAGES+=("${PACKAGE_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "setup: unknown part '$1' (build, package or test)" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

install_missing() {
  logged "$LOG" $SUDO apt-get update
  logged "$LOG" env DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}"
}

if [ "${#missing[@]}" -gt 0 ]; then
  mkdir -p "$(dirname "$LOG")"
  echo "==== $(date -u) apt-get install ${missing[*]}" >>"$LOG"
  step "setup: installing ${#missing[@]} packages and their dependencies (log: $LOG)" install_missing
else
  echo "setup: the ${#PACKAGES[@]} packages needed are installed"
fi

# The JUCE this repository builds with: the two packages' file names (name, version, architecture) and
# sha256 sums. A download that differs stops the set-up.
PIN="$ROOT/scripts/juce.sha256"
# shellcheck source=scripts/juce_source.sh
. "$ROOT/scripts/juce_source.sh"

# JUCE is there and was unpacked from the packages pinned now.
juce_ok() {
  [ -n "$(find "$JUCE_DIR" -name JUCEUtils.cmake -print -quit 2>/dev/null)" ] &&
    [ -f "$JUCE_DIR/.pinned" ] && [ "$(pinned_lines)" = "$(cat "$JUCE_DIR/.pinned")" ]
}

if juce_ok; then
  exit 0
fi

# Downloads the two packages into the current folder, from the machine's own sources when they offer
# JUCE 8 (a newer Debian), otherwise from the next Debian release at the archive this machine uses for
# Debian.
download_juce() {
  candidate="$(apt-cache policy juce-modules-source 2>/dev/null | awk '/Candidate:/ {print $2}')"
  if [[ "$candidate" == 8.* ]]; then
    logged "$LOG" apt-get download juce-modules-source juce-modules-source-data
    return
  fi
  archive="$(debian_archive | head -n1)"
  if [ -z "$archive" ]; then
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    {
      echo "setup: no apt source serves Debian's own main component, so JUCE cannot be fetched from Debian's archive."
      echo "       Looked in /etc/apt/sources.list and /etc/apt/sources.list.d/ (*.list, *.sources) for a \"deb\""
      echo "       entry of suite '${codename:-?}' with component main, signed by Debian's key or by none."
    } >&2
    return 1
  fi
  APTDIR="$DEPS/apt"
  mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$APTDIR/etc/preferences.d" "$APTDIR/etc/apt.conf.d"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" > "$APTDIR/sources.list"
  : > "$APTDIR/status"
  APTOPTS=(
    -o Dir::Etc::SourceList="$APTDIR/sources.list"
    -o Dir::Etc::SourceParts="/nonexistent"
    -o Dir::Etc::Preferences="/nonexistent"
    -o Dir::Etc::PreferencesParts="$APTDIR/etc/preferences.d"
    -o Dir::State::Lists="$APTDIR/lists"
    -o Dir::State::Status="$APTDIR/status"
    -o Dir::Cache="$APTDIR/cache"
    -o APT::Architecture="$(dpkg --print-architecture)"
  )
  logged "$LOG" apt-get "${APTOPTS[@]}" update
  logged "$LOG" apt-get "${APTOPTS[@]}" download juce-modules-source juce-modules-source-data
}

fetch_juce() {
  rm -rf "$DEPS/debs" "$JUCE_DIR"
  mkdir -p "$DEPS/debs" "$JUCE_DIR"
  cd "$DEPS/debs"
  download_juce
  check_pin
  for deb in juce-modules-source_*.deb juce-modules-source-data_*.deb; do
    dpkg-deb -x "$deb" "$JUCE_DIR"
  done
  pinned_lines >"$JUCE_DIR/.pinned"
  juce_ok || { echo "setup: JUCE CMake utilities not found after unpacking" >&2; exit 1; }
}

mkdir -p "$(dirname "$LOG")"
step "setup: fetching JUCE 8 from Debian's archive into $JUCE_DIR" fetch_juce
