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

pinned_lines() { grep -v -e '^#' -e '^[[:space:]]*$' "$PIN"; }

# JUCE is there and was unpacked from the packages pinned now.
juce_ok() {
  [ -n "$(find "$JUCE_DIR" -name JUCEUtils.cmake -print -quit 2>/dev/null)" ] &&
    [ -f "$JUCE_DIR/.pinned" ] && [ "$(pinned_lines)" = "$(cat "$JUCE_DIR/.pinned")" ]
}

if juce_ok; then
  exit 0
fi

# The address of the apt source that serves Debian's own main component for this release: a "deb"
# entry for the release's code name with the component main, in the deb822 form (*.sources) or the
# one-line form (sources.list, *.list). An entry signed by another key than Debian's belongs to another
# repository and is passed over.
debian_archive() {
  local codename keyring=/usr/share/keyrings/debian-archive-keyring.gpg f
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" -v keyring="$keyring" '
      function has(list, word) { return (" " list " ") ~ (" " word " ") }
      function flush() {
        if (has(types, "deb") && tolower(enabled) != "no" && has(suites, codename) && has(comps, "main") &&
            (signed == "" || signed == keyring) && split(uris, u, " ") > 0) {
          print u[1]; found = 1; exit
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); $1 = ""; sub(/^[[:space:]]+/, "")
        if (key == "types:") types = $0
        else if (key == "uris:") uris = $0
        else if (key == "suites:") suites = $0
        else if (key == "components:") comps = $0
        else if (key == "signed-by:") signed = $0
        else if (key == "enabled:") enabled = $0
      }
      END { if (!found) flush() }' "$f" | head -n1
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" -v keyring="$keyring" '
      $1 != "deb" { next }
      {
        options = ""; i = 2
        if ($2 ~ /^\[/) {
          while (i <= NF) { options = options " " $i; if ($i ~ /\]$/) { i++; break } i++ }
        }
        uri = $i; suite = $(i + 1); main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        signed = ""
        if (match(options, /signed-by=[^] ]+/)) signed = substr(options, RSTART + 10, RLENGTH - 10)
        if (suite == codename && main && (signed == "" || signed == keyring)) { print uri; exit }
      }' "$f"
  done
}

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

# The downloaded packages must be the pinned ones, file name and sha256 sum.
check_pin() {
  local got version pinned
  got="$(sha256sum juce-modules-source_*.deb juce-modules-source-data_*.deb)"
  if [ "$(sort <<<"$got")" = "$(pinned_lines | sort)" ]; then
    return 0
  fi
  version="$(dpkg-deb -f juce-modules-source_*.deb Version)"
  pinned="$(pinned_lines | sed -n 's/^[0-9a-f]*  juce-modules-source_\([^_]*\)_.*/\1/p')"
  {
    if [ "$version" = "$pinned" ]; then
      echo "setup: the JUCE $version packages downloaded differ from those pinned in scripts/juce.sha256"
      echo "       (another architecture, or other files under the same version: find out why before taking them)."
    else
      echo "setup: Debian's archive serves JUCE $version, but this repository is pinned to JUCE ${pinned:-?}."
    fi
    echo "       To build with what was downloaded, deliberately, replace the two package lines of"
    echo "       scripts/juce.sha256 with these and run the set-up again:"
    sed 's/^/         /' <<<"$got"
  } >&2
  return 1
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
