#!/usr/bin/env bash
# The real tovalisk-scan --live on a private sound server, its rows read through a pipe:
#   scan_live_e2e.sh path/to/tovalisk-scan [SCENARIO...]
# Scenarios are the scenario_<name> functions below, each with a sound server of its own.
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-lib.sh"

# Plays FREQ Hz at amplitude 16000 for SECONDS in the background, in small blocks so that it
# reaches the recording at once; sets tone_pid.
play() {
  local file=$E2E_DIR/tone-$1.wav
  [ -f "$file" ] || /usr/bin/python3 "$E2E_LIB_DIR/e2e_tone.py" "$file" "$1" 16000 "$2"
  paplay --latency-msec=20 "$file" &
  tone_pid=$!
  e2e_track "$tone_pid"
}

# Starts tovalisk-scan --live writing into a pipe that cat drains into rows.csv; sets scan_pid
# and reader_pid.
start_scan() {
  rows=$E2E_DIR/rows.csv
  rm -f "$E2E_DIR/pipe"
  mkfifo "$E2E_DIR/pipe"
  cat "$E2E_DIR/pipe" >"$rows" &
  reader_pid=$!
  e2e_track "$reader_pid"
  "$program" --live "$@" >"$E2E_DIR/pipe" 2>"$E2E_DIR/stderr.txt" &
  scan_pid=$!
  e2e_track "$scan_pid"
}

# Rows so far whose frequency is within 1 Hz of FREQ.
rows_near() {
  awk -F, -v f="$1" 'NR > 1 && $5 >= f - 1 && $5 <= f + 1 { n++ } END { print n + 0 }' "$rows"
}

# Waits (at most SECONDS, a guard against a hang, not a measure) until at least COUNT rows
# are within 1 Hz of FREQ.
wait_rows_near() {
  local freq=$1 count=$2 seconds=$3 i
  for i in $(seq $((seconds * 10))); do
    [ "$(rows_near "$freq")" -ge "$count" ] && return 0
    sleep 0.1
  done
  e2e_log "rows near $freq Hz: $(rows_near "$freq"); last rows:"
  tail -n 5 "$rows" >&2
  return 1
}

# The last line is a whole row: seven fields, a utc time, a newline at the end.
last_line_whole() {
  [ "$(tail -c 1 "$rows" | od -An -c | tr -d ' ')" = '\n' ] &&
    tail -n 1 "$rows" | grep -Eq '^[0-9]+,[0-9.]+,[0-9]+,[0-9]+,[0-9.]+,-?[0-9.]+,[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}Z$'
}

# A 440 Hz tone, then 1000 Hz, then Ctrl+C.
scenario_tones() {
  e2e_start_pulse
  play 440 30
  start_scan
  expect "the header comes first" \
    bash -c "sleep 0.5; head -n 1 '$rows' | grep -qx 'position,time_s,periods,span_samples,frequency_hz,level_db,utc'"
  expect "rows of 440 +- 1 Hz come through the pipe" wait_rows_near 440 10 15
  e2e_stop "$tone_pid"
  play 1000 30
  expect "rows of 1000 +- 1 Hz follow the change of tone" wait_rows_near 1000 10 15
  kill -INT "$scan_pid"
  e2e_wait_exit "$scan_pid" 10 || e2e_fail "tovalisk-scan did not end after SIGINT"
  expect "exit code 0 after SIGINT (got $E2E_EXIT_CODE)" test "$E2E_EXIT_CODE" = 0
  e2e_wait_exit "$reader_pid" 10 || e2e_fail "the pipe was not closed"
  expect "the last line is a whole row" last_line_whole
  expect "positions rise" awk -F, 'NR > 2 && $1 <= last { exit 1 } NR > 1 { last = $1 }' "$rows"
  expect "nothing on stderr" test ! -s "$E2E_DIR/stderr.txt"
}

# `| head` closes the pipe early, and --seconds ends the recording: ordinary ends.
scenario_head() {
  e2e_start_pulse
  play 440 30
  set +e
  timeout 30 "$program" --live 2>"$E2E_DIR/stderr.txt" | head -n 4 >"$E2E_DIR/head.csv"
  local codes=("${PIPESTATUS[@]}")
  set -e
  expect "exit code 0 when the reader goes away (got ${codes[0]})" test "${codes[0]}" = 0
  expect "head got the header and three rows" test "$(wc -l <"$E2E_DIR/head.csv")" = 4
  expect "nothing on stderr" test ! -s "$E2E_DIR/stderr.txt"

  # --seconds: rows of the first second of recording only, then an ordinary end.
  rows=$E2E_DIR/second.csv
  set +e
  timeout 30 "$program" --live --seconds 1 >"$rows" 2>>"$E2E_DIR/stderr.txt"
  local code=$?
  set -e
  expect "exit code 0 after --seconds 1 (got $code)" test "$code" = 0
  expect "rows of 440 +- 1 Hz" test "$(rows_near 440)" -ge 5
  expect "every row within the first second" awk -F, 'NR > 1 && $2 >= 1 { exit 1 }' "$rows"
  expect "the last line is a whole row" last_line_whole
}

scenario_no_sound_server() {
  # A runtime directory with no server in it, and a server address that leads nowhere.
  export XDG_RUNTIME_DIR=$E2E_DIR/empty-runtime
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/no-server
  set +e
  timeout 30 "$program" --live >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt"
  local code=$?
  set -e
  expect "exit code 2 (got $code)" test "$code" = 2
  expect "the message on stderr" grep -qx 'tovalisk-scan: no sound input device' "$E2E_DIR/stderr.txt"
  expect "one line on stderr" test "$(wc -l <"$E2E_DIR/stderr.txt")" = 1
  expect "no header" test ! -s "$E2E_DIR/stdout.txt"
}

# The sound server dies while recording; a new one starts and the tone comes back.
scenario_input_lost() {
  e2e_start_pulse
  local pulse_pid=${E2E_PIDS[-1]}
  play 440 60
  start_scan
  expect "rows of 440 +- 1 Hz" wait_rows_near 440 5 15
  e2e_stop "$tone_pid"
  e2e_stop "$pulse_pid"
  expect "a line says the input is lost" \
    bash -c "for i in \$(seq 100); do grep -q 'no sound from the input since' '$E2E_DIR/stderr.txt' && exit 0; sleep 0.1; done; exit 1"
  sleep 1
  e2e_start_pulse
  local before
  before=$(rows_near 440)
  play 440 60
  expect "a line says it is back" \
    bash -c "for i in \$(seq 150); do grep -q 'sound from the input again' '$E2E_DIR/stderr.txt' && exit 0; sleep 0.1; done; exit 1"
  expect "rows of 440 +- 1 Hz again" wait_rows_near 440 $((before + 5)) 15
  kill -TERM "$scan_pid"
  e2e_wait_exit "$scan_pid" 10 || e2e_fail "tovalisk-scan did not end after SIGTERM"
  expect "exit code 0 after SIGTERM (got $E2E_EXIT_CODE)" test "$E2E_EXIT_CODE" = 0
  e2e_wait_exit "$reader_pid" 10 || e2e_fail "the pipe was not closed"
  expect "the last line is a whole row" last_line_whole
  expect "two lines on stderr, one when lost and one when back" test "$(wc -l <"$E2E_DIR/stderr.txt")" = 2
  e2e_log "stderr: $(cat "$E2E_DIR/stderr.txt")"
}

e2e_main "$@"
