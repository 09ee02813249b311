# Sourced by scripts/setup.sh (and its test): where Debian's archive is, and whether a JUCE download is
# the one pinned in the file $PIN, which the caller names. Defines functions only.

pinned_lines() { grep -v -e '^#' -e '^[[:space:]]*$' "$PIN"; }

# The address of the apt source that serves Debian's own main component for this release: a "deb"
# entry for the release's code name with the component main, in the deb822 form (*.sources) or the
# one-line form (sources.list, *.list). An entry signed by another key than Debian's belongs to another
# repository and is passed over.
# Usage: debian_archive [APT_ETC [CODENAME]] (default: /etc/apt and this machine's release).
debian_archive() {
  local etc="${1:-/etc/apt}" codename="${2:-}" keyring=/usr/share/keyrings/debian-archive-keyring.gpg f
  [ -n "$codename" ] || codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  for f in "$etc"/sources.list.d/*.sources; do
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
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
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

# The downloaded packages in the current folder must be the pinned ones, file name and sha256 sum.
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
