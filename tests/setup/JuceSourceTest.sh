#!/usr/bin/env bash
# scripts/juce_source.sh: which apt source the set-up takes JUCE from, and the pin on what it downloads.
# Usage: JuceSourceTest.sh path/to/juce_source.sh
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/juce_source.sh
. "$1"
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

DEBIAN_KEY=/usr/share/keyrings/debian-archive-keyring.gpg

# archive_case NAME EXPECTED: the files written into $work/NAME/etc before the call; EXPECTED empty for
# "no source found".
archive_case() {
  local got
  got="$(debian_archive "$work/$1/etc" bookworm | head -n1)" # as the set-up takes it
  [ "$got" = "$2" ] || fail "archive case '$1': expected '${2:-nothing}', got '${got:-nothing}'"
}
etc_of() { mkdir -p "$work/$1/etc/sources.list.d"; echo "$work/$1/etc"; }

# Another repository's deb822 file sorts first (its own key, its own suite, component main): passed over.
e="$(etc_of other-repository-first)"
cat >"$e/sources.list.d/a-tools.sources" <<SRC
Types: deb
URIs: https://tools.example.org/apt
Suites: nodistro
Components: main
Signed-By: /usr/share/keyrings/tools.gpg

Types: deb
URIs: https://signed.example.org/apt
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/signed.gpg
SRC
cat >"$e/sources.list.d/debian.sources" <<SRC
Types: deb
# a comment between fields
URIs: http://archive.example.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $DEBIAN_KEY

Types: deb
URIs: http://archive.example.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: $DEBIAN_KEY
SRC
archive_case other-repository-first http://archive.example.org/debian

# Disabled entries, deb-src, the wrong suite and a component other than main do not count.
e="$(etc_of nothing-that-serves-main)"
cat >"$e/sources.list.d/debian.sources" <<SRC
Types: deb
URIs: http://off.example.org/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://src.example.org/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://security.example.org/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: http://contrib.example.org/debian
Suites: bookworm
Components: contrib non-free
SRC
echo "deb [arch=amd64 signed-by=/usr/share/keyrings/tools.gpg] https://tools.example.org/apt bookworm main" \
  >"$e/sources.list.d/tools.list"
archive_case nothing-that-serves-main ""

# The one-line form, with and without options; the first that fits wins.
e="$(etc_of one-line)"
cat >"$e/sources.list" <<SRC
# deb http://commented.example.org/debian bookworm main
deb-src http://src.example.org/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/tools.gpg] https://tools.example.org/apt bookworm main
deb [arch=amd64 signed-by=$DEBIAN_KEY] http://mirror.example.org/debian bookworm main contrib
deb http://second.example.org/debian bookworm main
SRC
archive_case one-line http://mirror.example.org/debian

# No sources at all.
etc_of empty >/dev/null
archive_case empty ""

# ---- the pin ----
# fake_deb DIR PACKAGE VERSION ARCH [CONTENT]: a package with that control data (and a file whose text
# is CONTENT, so that equal names may hold different bytes).
fake_deb() {
  local root="$work/pkg-$2-$3-$RANDOM"
  mkdir -p "$root/DEBIAN" "$root/usr/share/$2"
  printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Test <test@example.org>\nDescription: test\n' \
    "$2" "$3" "$4" >"$root/DEBIAN/control"
  printf '%s\n' "${5:-$2}" >"$root/usr/share/$2/content"
  dpkg-deb --root-owner-group -Zgzip --build "$root" "$1/${2}_${3}_${4}.deb" >/dev/null
}

pinned="$work/pinned"
mkdir -p "$pinned"
fake_deb "$pinned" juce-modules-source 8.0.6+ds-2 amd64
fake_deb "$pinned" juce-modules-source-data 8.0.6+ds-2 all
PIN="$work/juce.sha256"
{
  echo "# a comment"
  (cd "$pinned" && sha256sum juce-modules-source-data_*.deb juce-modules-source_*.deb)
  echo
} >"$PIN"

# pin_case NAME DIR EXPECTED-STATUS TEXT...: check_pin in DIR, its status and texts its message holds.
pin_case() {
  local name=$1 dir=$2 expected=$3 out code=0
  shift 3
  out="$(cd "$dir" && check_pin 2>&1)" || code=$?
  [ "$code" = "$expected" ] || fail "pin case '$name': status $code, expected $expected: $out"
  for text in "$@"; do
    [[ "$out" == *"$text"* ]] || fail "pin case '$name': no '$text' in: $out"
  done
}

pin_case "the pinned packages" "$pinned" 0

newer="$work/newer"
mkdir -p "$newer"
fake_deb "$newer" juce-modules-source 8.0.7+ds-1 amd64
fake_deb "$newer" juce-modules-source-data 8.0.7+ds-1 all
pin_case "a newer JUCE" "$newer" 1 "serves JUCE 8.0.7+ds-1" "pinned to JUCE 8.0.6+ds-2" \
  "scripts/juce.sha256" "$(cd "$newer" && sha256sum juce-modules-source_8.0.7+ds-1_amd64.deb)"

same_name="$work/same-name"
mkdir -p "$same_name"
fake_deb "$same_name" juce-modules-source 8.0.6+ds-2 amd64 "other bytes"
cp "$pinned"/juce-modules-source-data_*.deb "$same_name/"
pin_case "other bytes under the pinned name" "$same_name" 1 "differ from those pinned" \
  "$(cd "$same_name" && sha256sum juce-modules-source_8.0.6+ds-2_amd64.deb)"

[ "$status" = 0 ] && echo "juce_source: all cases passed"
exit "$status"
