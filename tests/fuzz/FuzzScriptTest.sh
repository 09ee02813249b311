#!/usr/bin/env bash
# scripts/fuzz.sh's arguments, on its printed command line: SECONDS is optional, and libFuzzer options may
# follow the target directly. Usage: FuzzScriptTest.sh path/to/fuzz.sh
set -euo pipefail
script="$1"
status=0
# expect "ARGUMENTS" "TIME" "OPTION"
expect() {
  local out
  out="$(TARNEL_FUZZ_DRY_RUN=1 bash "$script" $1)"
  if [[ " $out " != *" -max_total_time=$2 "* || " $out " != *" $3 "* ]]; then
    echo "fuzz.sh $1: expected -max_total_time=$2 and $3 in: $out" >&2
    status=1
  fi
}
expect "state -jobs=2" 600 "-jobs=2"
expect "preferences 30 -workers=2" 30 "-workers=2"
expect "audio_file 45" 45 "-timeout=20"
expect "version_file -runs=10 -seed=3" 600 "-seed=3"
exit "$status"
