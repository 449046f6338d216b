#!/bin/sh
# The repository verdict through the probe: the golden verdict reads back to
# the same bytes, the read rules hold, and failures give the exact error.
set -eu
probe="$TARNU_BIN/tarnu-probe"
goldens="$TARNU_SOURCE_DIR/repo/scan/testdata"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

check "full verdict" "$(cat "$goldens/verdict_full.json")" \
  "$("$probe" repo verdict-json < "$goldens/verdict_full.json")"

base='"root":"file:///p/","rulesVersion":44,"fingerprint":"f","watched":[],"risk":0,"findings":[],"scannedAt":1.5'
tail='"uncompared":0,"uncounted":0,"uncountedIsLowerBound":false'
check "incomplete without skipped" \
  "{\"root\":\"file:///p/\",\"rulesVersion\":44,\"fingerprint\":\"f\",\"watched\":[],\"risk\":0,\"findings\":[],\"incomplete\":true,\"skipped\":[\"unknown\"],\"stable\":true,\"scannedAt\":1.5,$tail}" \
  "$(echo "{$base,\"incomplete\":true}" | "$probe" repo verdict-json)"
check "negative counts" \
  "{\"root\":\"file:///p/\",\"rulesVersion\":44,\"fingerprint\":\"f\",\"watched\":[],\"risk\":0,\"findings\":[],\"incomplete\":false,\"skipped\":[],\"stable\":true,\"scannedAt\":1.5,$tail}" \
  "$(echo "{$base,\"incomplete\":false,\"uncompared\":-2,\"uncounted\":-3,\"uncountedIsLowerBound\":true}" | "$probe" repo verdict-json)"
check "bad high display dropped" \
  "{\"root\":\"file:///p/\",\"rulesVersion\":44,\"fingerprint\":\"f\",\"watched\":[],\"risk\":0,\"findings\":[],\"incomplete\":false,\"skipped\":[],\"stable\":true,\"scannedAt\":1.5,$tail}" \
  "$(echo "{$base,\"incomplete\":false,\"highDisplay\":{\"rows\":[{\"kind\":\"repoGitHook\",\"risk\":1}],\"clipped\":false}}" | "$probe" repo verdict-json)"

check "coverage version" \
  '{"error":"[json.exception.other_error.599] corrupted value: Unsupported command coverage version (at \"commandAnalysisVersion\")"}' \
  "$(echo "{$base,\"incomplete\":false,\"commandAnalysisVersion\":2,\"commandCoverage\":{\"isIncomplete\":false}}" | "$probe" repo verdict-json || true)"
check "missing key" "{\"error\":\"[json.exception.out_of_range.403] key 'incomplete' not found\"}" \
  "$(echo "{$base}" | "$probe" repo verdict-json || true)"
if echo "{$base}" | "$probe" repo verdict-json >/dev/null; then
  echo "FAIL exit status: a failed read exits 0"
  failures=$((failures + 1))
fi

finish
