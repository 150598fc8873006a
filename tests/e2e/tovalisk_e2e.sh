#!/usr/bin/env bash
# The real tovalisk on a private X server and sound server, checked as a user sees it:
#   tovalisk_e2e.sh path/to/tovalisk [SCENARIO...]
# Each scenario is a function named scenario_<name> below; every run starts its own servers
# (a free X display number, PulseAudio with a private runtime directory), so runs may go in
# parallel. To add a scenario, write a scenario_<name> function with `expect` checks: it is a
# test of its own from the next configure on (tests/e2e/CMakeLists.txt).
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-lib.sh"

# Closes the window as a window manager does; true when the program then ends with code 0.
close_program() {
  e2e_close_window "$window"
  if ! e2e_wait_exit "$program_pid" 20; then
    if command -v gdb >/dev/null; then
      gdb -p "$program_pid" -batch -ex "thread apply all bt" >"$E2E_DIR/hang-stacks.txt" 2>&1 || true
      e2e_log "stacks of the hung program in $E2E_DIR/hang-stacks.txt"
    fi
    e2e_fail "the program did not end after the close request"
  fi
  e2e_log "exit code $E2E_EXIT_CODE"
  [ "$E2E_EXIT_CODE" = 0 ]
}

# Screenshot of the client area; prints the file's name.
shot() {
  e2e_screenshot "$window" "$E2E_DIR/$1.png"
  echo "$E2E_DIR/$1.png"
}

scenario_window() {
  e2e_start_xvfb
  e2e_with_tone
  e2e_start_program "$program"
  expect "a window named Tovalisk with a 200x300 client area" \
    [ "$(e2e_window_size "$window")" = "200 300" ]
  sleep 1
  expect "closing it as a window manager does ends the program with exit code 0" close_program
  expect "nothing on stderr" [ ! -s "$E2E_DIR/stderr.txt" ]
}

# Waits up to SECONDS for the newest chart column to show the 440 Hz dot: the sound input
# delivers its first samples a second or two after it is opened.
wait_for_measuring() {
  local seconds=$1 i
  for i in $(seq $((seconds * 4))); do
    e2e_screenshot "$window" "$E2E_DIR/waiting.png" 2>/dev/null &&
      [ "$($E2E_X11 pixel "$E2E_DIR/waiting.png" 199 194)" = FF0000 ] && return 0
    sleep 0.25
  done
  return 1
}

scenario_chart() {
  e2e_start_xvfb
  e2e_with_tone
  e2e_start_program "$program"
  wait_for_measuring 20 || e2e_fail "no 440 Hz dot in the chart 20 s after the start"
  # Ten columns a second: 35 more, each with a new measurement.
  sleep 3.5
  local png
  png=$(shot chart)
  expect "screenshot of the client area is 200x300" $E2E_CHECK size "$png" 1
  expect "440 Hz in red on row 94, -6.23 dB in blue on row 24, over the grid" \
    $E2E_CHECK chart "$png" 1 94 24 30 28
  expect "the panel shows the two results only" $E2E_CHECK panel "$png" hidden
  expect "exit code 0 after the close" close_program
}

# Closing while display ticks come every 10 ms (H held, Down 9 times), so that a tick may be
# blocked in its send to the window thread while the window goes.
scenario_close_under_ticks() {
  e2e_start_xvfb
  e2e_with_tone
  local round
  for round in 1 2 3 4 5; do
    e2e_start_program "$program"
    e2e_keys_with_held "$window" h Down 9
    sleep "0.$((round * 17 % 10))"
    expect "close with 10 ms display ticks, round $round: exit code 0" close_program
  done
}

# Waits up to 30 s for a screenshot NAME whose chart passes `e2e_check.py chart PNG ARGS...`:
# on a busy machine the sound server may skip a moment of the tone.
chart_becomes() {
  local name=$1 i
  shift
  for i in $(seq 30); do
    $E2E_CHECK chart "$(shot "$name")" "$@" >/dev/null && break
    sleep 1
  done
  $E2E_CHECK chart "$E2E_DIR/$name.png" "$@"
}

# Waits up to 10 s for a screenshot whose panel passes `e2e_check.py panel PNG STATE`: Tab
# shows at the next display tick.
panel_becomes() {
  local state=$1 i
  for i in $(seq 20); do
    $E2E_CHECK panel "$(shot "panel-$state")" "$state" >/dev/null && break
    sleep 0.5
  done
  $E2E_CHECK panel "$E2E_DIR/panel-$state.png" "$state"
}

# Waits up to 10 s for the client area to become WIDTH x HEIGHT.
size_becomes() {
  local want="$1 $2" i
  for i in $(seq 100); do
    [ "$(e2e_window_size "$window")" = "$want" ] && return 0
    sleep 0.1
  done
  e2e_log "client area $(e2e_window_size "$window"), want $want"
  return 1
}

# The keys typed through the X server as a user's key presses: 2 zooms the chart to 2 x 2
# pixels per point in a 400 x 500 client area, Tab shows the six settings lines, Tab again
# hides them.
scenario_keys() {
  e2e_start_xvfb
  e2e_with_tone
  e2e_start_program "$program"
  wait_for_measuring 20 || e2e_fail "no 440 Hz dot in the chart 20 s after the start"
  e2e_keys "$window" 2
  expect "key 2 makes the client area 400x500" size_becomes 400 500
  expect "zoom 2: 440 Hz on row 94, -6.23 dB on row 24 and the grid, in 2 x 2 pixels" \
    chart_becomes zoom2 2 94 24 10 8
  expect "the zoom 2 screenshot is 400x500" $E2E_CHECK size "$E2E_DIR/zoom2.png" 2
  e2e_keys "$window" Tab
  expect "Tab shows the six settings lines" panel_becomes shown
  e2e_keys "$window" Tab
  expect "Tab again hides them" panel_becomes hidden
  expect "exit code 0 after the close" close_program
}

scenario_no_sound_server() {
  e2e_start_xvfb
  # No sound server to reach: SDL falls back to ALSA and finds no capture device.
  export XDG_RUNTIME_DIR=$E2E_DIR/runtime
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$E2E_DIR/no-such-server
  "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  # The failure is shown in a message box too; the program ends once it is dismissed.
  local box
  box=$(e2e_find_window Tovalisk 15) && e2e_close_window "$box"
  e2e_wait_exit "$program_pid" 30 || e2e_fail "the program did not end without a sound server"
  expect "no input device: exit code 1" [ "$E2E_EXIT_CODE" = 1 ]
  # The sound library may report its own failed probes (lines starting "ALSA lib"); of the
  # program there is the one line.
  local text
  text=$(grep -v '^ALSA lib ' "$E2E_DIR/stderr.txt" || true)
  e2e_log "stderr: $text"
  expect "no input device: the one line on stderr says so" \
    [ "$text" = "tovalisk: no sound input device is available" ]
  expect "no window appeared" [ -z "$(e2e_find_window Tovalisk 0 || true)" ]
}

e2e_main "$@"
