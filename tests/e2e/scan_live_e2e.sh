#!/usr/bin/env bash
# The real tovalisk-scan --live on a private sound server, its rows read through a pipe:
#   scan_live_e2e.sh path/to/tovalisk-scan [SCENARIO...]
# Scenarios are the scenario_<name> functions below, each with a sound server of its own.
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-lib.sh"

# Plays FREQ Hz at amplitude 16000 for SECONDS in the background into SINK (the default sink
# when not given); sets tone_pid.
play() {
  local file=$E2E_DIR/tone-$1.wav
  [ -f "$file" ] || /usr/bin/python3 "$E2E_LIB_DIR/e2e_tone.py" "$file" "$1" 16000 "$2"
  e2e_play_file "$file" "${3:-}"
  tone_pid=$E2E_PLAYER_PID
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

# A second input, "Monitor of Second", beside the default "Monitor of Null Output"; 440 Hz
# plays into the default and 660 Hz into the second. Sets second_module.
two_inputs() {
  e2e_start_pulse
  second_module=$(pactl load-module module-null-sink sink_name=second rate=48000 \
    sink_properties=device.description=Second)
  play 440 60
  play 660 60 second
}

# The number --list-devices gives the input named NAME.
device_number() {
  "$program" --list-devices | sed -n "s/^[* ] *\([0-9]*\)  $1\$/\1/p"
}

# --live --seconds 2 with the options given, into rows.csv (rows at the same time as the
# others in `rows`); fails on an exit code other than 0 or anything on stderr.
record() {
  rows=$E2E_DIR/rows.csv
  local code=0
  timeout 30 "$program" --live --seconds 2 "$@" >"$rows" 2>"$E2E_DIR/stderr.txt" || code=$?
  expect "--live $* exits with 0 (got $code)" test "$code" = 0
  expect "--live $*: nothing on stderr" test ! -s "$E2E_DIR/stderr.txt"
}

# --list-devices shows both, the default marked, and --device picks each by number, by name
# and by the start of a name; a name that matches none is a usage error that lists them.
scenario_device() {
  two_inputs
  "$program" --list-devices >"$E2E_DIR/list.txt" 2>"$E2E_DIR/stderr.txt"
  e2e_log "--list-devices: $(tr '\n' '|' <"$E2E_DIR/list.txt")"
  expect "the default input is listed and marked" grep -qx '\* *[0-9]*  Monitor of Null Output' "$E2E_DIR/list.txt"
  expect "the second input is listed, unmarked" grep -qx '  *[0-9]*  Monitor of Second' "$E2E_DIR/list.txt"
  expect "one mark" test "$(grep -c '^\*' "$E2E_DIR/list.txt")" = 1
  expect "--list-devices: nothing on stderr" test ! -s "$E2E_DIR/stderr.txt"

  local first second
  first=$(device_number 'Monitor of Null Output')
  second=$(device_number 'Monitor of Second')
  record --device "$second" --notes
  expect "--device $second reads 660 Hz" test "$(rows_near 660)" -ge 5
  expect "--device $second reads no 440 Hz" test "$(rows_near 440)" = 0
  expect "--notes names E5, +1.96 cents" awk -F, 'NR == 1 && $6 != "note" { exit 1 } NR > 1 && $5 == "660.000000" { n++; if ($6 != "E5" || $7 != "+1.96") exit 1 } END { exit n < 3 }' "$rows"
  record --device "$first"
  expect "--device $first reads 440 Hz" test "$(rows_near 440)" -ge 5
  expect "--device $first reads no 660 Hz" test "$(rows_near 660)" = 0
  record --device 'Monitor of Second' --notes --a4 442
  expect "--device by name reads 660 Hz" test "$(rows_near 660)" -ge 5
  expect "against A4 = 442 Hz, E5 -5.90 cents" awk -F, 'NR > 1 && $5 == "660.000000" { n++; if ($6 != "E5" || $7 != "-5.90") exit 1 } END { exit n < 3 }' "$rows"
  record --device 'Monitor of N'
  expect "--device by the start of a name reads 440 Hz" test "$(rows_near 440)" -ge 5

  local code=0
  "$program" --live --device 'Monitor of' >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" || code=$?
  expect "a name that starts two names is a usage error (got $code)" test "$code" = 2
  code=0
  "$program" --live --device 'Headset' >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" || code=$?
  expect "an unknown name is a usage error (got $code)" test "$code" = 2
  expect "which says so" grep -q "^tovalisk-scan: --device: no input device is named 'Headset'" "$E2E_DIR/stderr.txt"
  expect "and lists the inputs" grep -qx '  *[0-9]*  Monitor of Second' "$E2E_DIR/stderr.txt"
  expect "no rows" test ! -s "$E2E_DIR/stdout.txt"

  # The mark follows the server's default.
  pactl set-default-source second.monitor
  expect "the new default is marked" bash -c "'$program' --list-devices | grep -qx '\* *[0-9]*  Monitor of Second'"
}

# The input --device named goes away while recording and comes back: one line each way, and
# recording resumes from that input, not from the default one that went on playing.
scenario_device_lost() {
  two_inputs
  start_scan --device 'Monitor of Second'
  expect "rows of 660 +- 1 Hz" wait_rows_near 660 5 15
  e2e_stop "$tone_pid"
  pactl unload-module "$second_module"
  expect "a line says the input is lost" \
    bash -c "for i in \$(seq 100); do grep -q 'no sound from the input since' '$E2E_DIR/stderr.txt' && exit 0; sleep 0.1; done; exit 1"
  sleep 1
  local before
  before=$(rows_near 660)
  pactl load-module module-null-sink sink_name=second rate=48000 \
    sink_properties=device.description=Second >/dev/null
  play 660 60 second
  expect "a line says it is back" \
    bash -c "for i in \$(seq 150); do grep -q 'sound from the input again' '$E2E_DIR/stderr.txt' && exit 0; sleep 0.1; done; exit 1"
  expect "rows of 660 +- 1 Hz again" wait_rows_near 660 $((before + 5)) 15
  expect "never a row of the default input's 440 Hz" test "$(rows_near 440)" = 0
  kill -TERM "$scan_pid"
  e2e_wait_exit "$scan_pid" 10 || e2e_fail "tovalisk-scan did not end after SIGTERM"
  expect "exit code 0 after SIGTERM (got $E2E_EXIT_CODE)" test "$E2E_EXIT_CODE" = 0
  expect "two lines on stderr, one when lost and one when back" test "$(wc -l <"$E2E_DIR/stderr.txt")" = 2
}

e2e_main "$@"
