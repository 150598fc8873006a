#!/bin/bash
# How the real program starts and ends on a desktop that does not behave: termination
# signals, an X server that goes away or never answers, no display at all, a start-up failure
# shown in a dialog (and a signal while it is up), and --help. Each scenario starts servers of
# its own.
#   desktop_lifecycle_e2e.sh PROGRAM [SCENARIO...]
set -u
source "$(dirname "$0")/../../scripts/e2e-lib.sh"

# Starts the program in the background with SIGINT and SIGTERM at their defaults (a script's
# background jobs otherwise start with SIGINT ignored, unlike a program run from a terminal).
# Sets program_pid.
start_program() {
  env --default-signal=INT,TERM "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
}

# Stops tracking a process that has ended and been waited for, so that cleanup never signals
# a process id the system may have given to someone else since.
forget() {
  local keep=() pid
  for pid in "${E2E_PIDS[@]}"; do
    [ "$pid" = "$1" ] || keep+=("$pid")
  done
  E2E_PIDS=("${keep[@]}")
}

# Ends a tracked process (if still running) and forgets it.
finish() {
  e2e_stop "$1"
  forget "$1"
}

# e2e_wait_exit, forgetting the process once it has ended.
wait_exit() {
  e2e_wait_exit "$@" || return 1
  forget "$1"
}

# Our own lines on stderr; the sound library's probes are not this test's concern.
own_stderr() {
  grep -v '^ALSA lib ' "$E2E_DIR/stderr.txt" || true
}

# Whether the sound server still has a recording stream open.
recording_streams() {
  pactl list short source-outputs 2>/dev/null | wc -l
}

scenario_signals() {
  e2e_start_xvfb
  e2e_start_pulse
  local signal
  for signal in TERM INT; do
    start_program
    e2e_find_window Tovalisk 30 >/dev/null || e2e_fail "SIG$signal: no window appeared"
    kill -s "$signal" "$program_pid"
    if ! wait_exit "$program_pid" 10; then
      expect "SIG$signal ends the program" false
      finish "$program_pid"
      continue
    fi
    expect "SIG$signal: exit code 0 (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" = 0 ]
    expect "SIG$signal: nothing on stderr" [ -z "$(own_stderr)" ]
    expect "SIG$signal: the window is gone" [ -z "$(e2e_find_window Tovalisk 0)" ]
  done
}

# The X server dies under the running program, several times in a row: the program used to end
# cleanly in only about half of the tries.
scenario_display_lost() {
  e2e_start_pulse
  local round
  for round in 1 2 3 4; do
    e2e_start_xvfb
    local xvfb_pid=${E2E_PIDS[-1]}
    start_program
    e2e_find_window Tovalisk 30 >/dev/null || e2e_fail "round $round: no window appeared"
    finish "$xvfb_pid"
    if ! wait_exit "$program_pid" 10; then
      expect "round $round: losing the display ends the program" false
      finish "$program_pid"
      continue
    fi
    expect "round $round: non-zero exit code (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" != 0 ]
    local text
    text=$(own_stderr)
    e2e_log "round $round stderr: $text"
    expect "round $round: one line on stderr about the display" \
      [ "$text" = "tovalisk: lost the connection to the display $DISPLAY" ]
    expect "round $round: the recording stream is released" [ "$(recording_streams)" = 0 ]
  done
}

scenario_no_display() {
  e2e_start_pulse
  # A display number with no server behind it, and a Wayland socket that does not exist.
  local n=700
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
    n=$((n + 1))
  done
  local case
  for case in unset nowhere; do
    if [ "$case" = unset ]; then
      unset DISPLAY WAYLAND_DISPLAY
    else
      export DISPLAY=:$n WAYLAND_DISPLAY=tovalisk-no-compositor
    fi
    start_program
    if ! wait_exit "$program_pid" 10; then
      expect "$case display: the program ends" false
      finish "$program_pid"
      continue
    fi
    expect "$case display: exit code 1 (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" = 1 ]
    local text
    text=$(own_stderr)
    e2e_log "$case display stderr: $text"
    local want="tovalisk: no display: DISPLAY and WAYLAND_DISPLAY are not set"
    [ "$case" = unset ] ||
      want="tovalisk: no display: neither DISPLAY :$n nor WAYLAND_DISPLAY tovalisk-no-compositor could be reached"
    expect "$case display: the one line names what is missing" [ "$text" = "$want" ]
    expect "$case display: the sound input was never opened" [ "$(recording_streams)" = 0 ]
  done
  unset DISPLAY WAYLAND_DISPLAY
}

# No sound server, so no input device: the start-up failure.
without_sound_server() {
  export XDG_RUNTIME_DIR=$E2E_DIR/runtime
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$E2E_DIR/no-such-server
}

# Starts the program and waits for its failure dialog; sets dialog.
start_to_dialog() {
  start_program
  dialog=$(e2e_find_window Tovalisk 15)
  if [ -z "$dialog" ]; then
    wait_exit "$program_pid" 5 || true
    e2e_fail "no dialog named Tovalisk appeared (stderr: $(own_stderr))"
  fi
}

# A start-up failure shows a dialog as well as the stderr line, and the program ends once the
# user dismisses it: with the close button, and with the Space bar.
scenario_failure_dialog() {
  e2e_start_xvfb
  without_sound_server
  local how
  for how in close Space; do
    start_to_dialog
    expect "$how: the stderr line is there while the dialog is up" \
      [ "$(own_stderr)" = "tovalisk: no sound input device is available" ]
    expect "$how: the program waits for the dialog" kill -0 "$program_pid"
    if [ $how = close ]; then
      e2e_screenshot "$dialog" "$E2E_DIR/dialog.png" || true
      e2e_close_window "$dialog"
    else
      e2e_keys "$dialog" space
    fi
    wait_exit "$program_pid" 10 || e2e_fail "$how: dismissing the dialog did not end the program"
    expect "$how: exit code 1 after the dialog (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" = 1 ]
  done
}

# SIGTERM or SIGINT while the failure dialog is up end the program and its dialog together,
# with the start-up failure's exit code, and leave no process behind.
scenario_dialog_signal() {
  e2e_start_xvfb
  without_sound_server
  local signal children
  for signal in TERM INT; do
    start_to_dialog
    children=$(pgrep -P "$program_pid" || true)
    kill -s "$signal" "$program_pid"
    if ! wait_exit "$program_pid" 2; then
      expect "SIG$signal ends the program within 2 s" false
      finish "$program_pid"
      continue
    fi
    expect "SIG$signal: exit code 1 (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" = 1 ]
    expect "SIG$signal: no dialog window is left" [ -z "$(e2e_find_window Tovalisk 0)" ]
    local left=no child
    for child in $children; do
      kill -0 "$child" 2>/dev/null && left=yes
    done
    expect "SIG$signal: no process of the program's is left (children: ${children:-none})" \
      [ $left = no ]
  done
}

# The X server is stopped: it takes connections and never answers, like a stale forwarded
# display. The program neither records nor hangs: SIGTERM ends it at once, and left alone it
# gives up with one line naming the display.
scenario_display_silent() {
  e2e_start_pulse
  e2e_start_xvfb
  local xvfb_pid=${E2E_PIDS[-1]}
  kill -STOP "$xvfb_pid"
  start_program
  sleep 1
  expect "while the display is silent, nothing records" [ "$(recording_streams)" = 0 ]
  kill -TERM "$program_pid"
  if wait_exit "$program_pid" 2; then
    expect "SIGTERM: exit code 0, nothing was shown (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" = 0 ]
  else
    expect "SIGTERM ends the program within 2 s" false
    finish "$program_pid"
  fi
  expect "no recording stream is left" [ "$(recording_streams)" = 0 ]
  start_program
  if wait_exit "$program_pid" 15; then
    expect "left alone: exit code 1 (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" = 1 ]
    expect "left alone: one line names the display" \
      [ "$(own_stderr)" = "tovalisk: the display $DISPLAY does not answer" ]
  else
    expect "left alone, the program gives up on the display" false
    finish "$program_pid"
  fi
  expect "still no recording stream" [ "$(recording_streams)" = 0 ]
  kill -CONT "$xvfb_pid"
}

# --help and --version answer at once: no display is needed and no sound is recorded.
scenario_help() {
  e2e_start_pulse
  pactl subscribe >"$E2E_DIR/events.txt" 2>&1 &
  local watcher=$!
  e2e_track "$watcher"
  sleep 0.3
  local option
  for option in --help -h --version; do
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$option" >"$E2E_DIR/stdout.txt" \
      2>"$E2E_DIR/stderr.txt"
    local rc=$?
    expect "$option: exit code 0 (got $rc)" [ $rc = 0 ]
    expect "$option: nothing on stderr" [ ! -s "$E2E_DIR/stderr.txt" ]
    if [ "$option" = --version ]; then
      expect "$option: the version" grep -qx 'tovalisk [0-9][0-9.]*' "$E2E_DIR/stdout.txt"
    else
      expect "$option: the usage, the keys and the exit codes" \
        [ -n "$(grep -x 'Usage: tovalisk .*' "$E2E_DIR/stdout.txt")" \
        -a -n "$(grep 'Tab ' "$E2E_DIR/stdout.txt")" -a -n "$(grep 'Exit status' "$E2E_DIR/stdout.txt")" ]
    fi
  done
  sleep 0.3
  finish "$watcher"
  expect "no recording stream was ever opened" \
    [ -z "$(grep -i "on source-output" "$E2E_DIR/events.txt")" ]
}

e2e_main "$@"
