#!/usr/bin/env bash
# A 440 Hz tone through a private sound server whose level drops by a third (22627 to 16000,
# -3 dB) at once, recorded with `tovalisk-scan --live` (the meter's own capture path): prints
# the rows around the drop and the longest gap between readings after it. Prints figures; sets
# no limit.
#
# Usage: bench/live_drop.sh [PROGRAM]      PROGRAM default build/release/tovalisk-scan
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-build/release/tovalisk-scan}")
source "$here/../scripts/e2e-lib.sh"
trap e2e_cleanup EXIT

e2e_start_pulse
tone=$E2E_DIR/drop.wav
python3 - "$tone" <<'PY'
import math, struct, sys, wave
rate, drop = 48000, 4 * 48000
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for p in range(12 * rate):
        a = 22627 if p < drop else 16000
        frames += struct.pack("<h", round(a * math.sin(2 * math.pi * 440 * p / rate)))
    w.writeframes(bytes(frames))
PY
rows=$E2E_DIR/rows.csv
"$program" --live --seconds 10 >"$rows" 2>"$E2E_DIR/stderr.txt" &
pid=$!
e2e_track "$pid"
sleep 0.5
e2e_play_file "$tone"
wait "$pid"
# Columns: position,time_s,periods,span,frequency_hz,level_db,utc. The drop shows as the first
# reading near -6.23 dB.
awk -F, 'NR > 1 {
    if (prev != "") { gap = $2 - prev; if (seenLoud && gap > longest) { longest = gap; at = prev } }
    if ($6 > -4) seenLoud = 1
    if (seenLoud && !seenSoft && $6 < -5) { seenSoft = 1; first = $2; firstHz = $5; firstDb = $6; before = prev }
    prev = $2 }
  END {
    printf "readings: %d\n", NR - 1
    printf "last loud reading at %.3f s, first reading after the drop at %.3f s (%s Hz, %s dB)\n", before, first, firstHz, firstDb
    printf "longest gap between readings: %.3f s (after %.3f s)\n", longest, at }' "$rows"
