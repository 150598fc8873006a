#!/usr/bin/env bash
# The tone the e2e tests play reaches the default input without a gap while the sound server
# is held up, as on a loaded machine: the server is stopped for half a second every 1.5 s
# while a 440 Hz tone plays and its monitor is recorded. 440 Hz repeats every 1200 samples at
# 48 kHz, so from the tone's first sample on, every sample must equal the one 1200 before it.
#   tone_source_e2e.sh [--compare]
# With --compare, a player with a 20 ms buffer is also measured, for the record, unchecked.
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-lib.sh"
trap e2e_cleanup EXIT
failures=0

# Records the default input for 9 s while the server (PID) stalls; prints
# "SECONDS_OF_TONE SAMPLES_OFF_THE_TONE LONGEST_SILENCE_SAMPLES".
record_through_stalls() {
  local server=$1 raw=$E2E_DIR/$2.raw
  e2e_stall "$server" 0.5
  timeout 9 parec --device=@DEFAULT_SOURCE@ --rate=48000 --channels=1 --format=s16le \
    --latency-msec=50 >"$raw" || true
  e2e_stop "$E2E_STALLER_PID"
  /usr/bin/python3 - "$raw" <<'PY'
import sys
from array import array
data = open(sys.argv[1], "rb").read()
s = array("h")
s.frombytes(data[:len(data) // 2 * 2])
start = next((i for i, x in enumerate(s) if x), len(s))
wrong = sum(s[i] != s[i - 1200] for i in range(start + 1200, len(s)))
silence, run = 0, 0
for x in s[start:]:
    run = run + 1 if x == 0 else 0
    silence = max(silence, run)
print(f"{(len(s) - start) / 48000:.1f} {wrong} {silence}")
PY
}

e2e_start_pulse
server=${E2E_PIDS[-1]}
e2e_play_tone 440 16000 60
read -r seconds wrong silence < <(record_through_stalls "$server" helper)
e2e_log "the e2e tone through stalls: $seconds s of tone, $wrong samples off the tone," \
  "longest silence $silence samples"
expect "at least 5 s of tone recorded" /usr/bin/python3 -c "import sys; sys.exit(not $seconds >= 5)"
expect "no sample off the tone" [ "$wrong" = 0 ]

if [ "${1:-}" = --compare ]; then
  e2e_stop "$E2E_TONE_PID"
  paplay --latency-msec=20 "$E2E_DIR/tone-440-16000.wav" &
  e2e_track $!
  read -r seconds wrong silence < <(record_through_stalls "$server" short)
  e2e_log "a 20 ms player through stalls: $seconds s of tone, $wrong samples off the tone," \
    "longest silence $silence samples"
fi

[ "$failures" = 0 ] || e2e_fail "$failures check(s) failed"
