#!/usr/bin/env bash
# The real tovalisk against sound servers that misbehave as they do on a desktop: no source at
# all, a source that goes away and comes back, a server that dies, PipeWire with and without
# its PulseAudio service.
#   desktop_sound_e2e.sh path/to/tovalisk [SCENARIO...]
# Exit code 77 (skipped) when the PipeWire servers cannot run here.
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-lib.sh"

lost_line="tovalisk: the sound input device was lost"
back_line="tovalisk: the sound input device is back"
no_device_line="tovalisk: no sound input device is available"

# True while the program runs and its window is there.
still_running() {
  kill -0 "$program_pid" 2>/dev/null && [ -n "$(e2e_find_window Tovalisk 0 || true)" ]
}

# Waits up to SECONDS for a red dot on chart ROW in the newest column (the chart starts below
# the 100-pixel panel).
red_on_row() {
  local row=$(($1 + 100)) seconds=$2 i
  for i in $(seq $((seconds * 4))); do
    e2e_screenshot "$window" "$E2E_DIR/dots.png" 2>/dev/null &&
      [ "$($E2E_X11 pixel "$E2E_DIR/dots.png" 199 "$row")" = FF0000 ] && return 0
    kill -0 "$program_pid" 2>/dev/null || return 1
    sleep 0.25
  done
  return 1
}

# The newest column keeps changing: the chart scrolls even with nothing measured.
chart_scrolls() {
  local a b
  e2e_screenshot "$window" "$E2E_DIR/scroll-a.png"
  sleep 1.2
  e2e_screenshot "$window" "$E2E_DIR/scroll-b.png"
  ! cmp -s "$E2E_DIR/scroll-a.png" "$E2E_DIR/scroll-b.png"
}

# The two screenshots show the same panel (the 100 rows above the chart), and it has text.
same_panel() {
  $E2E_CHECK panel "$1" hidden >/dev/null &&
    [ "$(convert "$1" -crop 200x100+0+0 rgb:- | md5sum)" = "$(convert "$2" -crop 200x100+0+0 rgb:- | md5sum)" ]
}

# Closes as a window manager does; true when the program ends with 0 within SECONDS.
closes_within() {
  local seconds=$1 start
  kill -0 "$program_pid" 2>/dev/null || return 1
  start=$(date +%s%N)
  e2e_close_window "$window"
  if ! e2e_wait_exit "$program_pid" "$seconds"; then
    if command -v gdb >/dev/null; then
      gdb -p "$program_pid" -batch -ex "thread apply all bt" >"$E2E_DIR/hang-stacks.txt" 2>&1 || true
      e2e_log "stacks of the hung program in $E2E_DIR/hang-stacks.txt"
    fi
    return 1
  fi
  e2e_log "exit code $E2E_EXIT_CODE, $((($(date +%s%N) - start) / 1000000)) ms after the close request"
  [ "$E2E_EXIT_CODE" = 0 ]
}

# stderr is exactly the given lines, in order.
stderr_is() {
  local want
  want=$(printf '%s\n' "$@")
  if [ "$(cat "$E2E_DIR/stderr.txt")" != "$want" ]; then
    e2e_log "stderr was: $(head -c 2000 "$E2E_DIR/stderr.txt")"
    return 1
  fi
}

tone_file() {
  local freq=$1 file=$E2E_DIR/tone-$1.wav
  [ -s "$file" ] || /usr/bin/python3 "$E2E_LIB_DIR/e2e_tone.py" "$file" "$freq" 16000 60
  echo "$file"
}

# Loads a null sink NAME, makes it and its monitor the defaults and plays FREQ into it.
null_sink_with_tone() {
  local name=$1 freq=$2
  sink_module=$(pactl load-module module-null-sink sink_name="$name" rate=48000)
  pactl set-default-sink "$name"
  pactl set-default-source "$name.monitor"
  e2e_play_file "$(tone_file "$freq")" "$name"
}

# A start-up failure is shown in a message box too; the program ends once it is dismissed.
dismiss_failure_dialog() {
  local box
  box=$(e2e_find_window Tovalisk 15) || e2e_fail "no dialog came within 15 s"
  e2e_close_window "$box"
}

# Start-up against a server that has no source: one line, exit 1, no window, no crash.
scenario_no_source() {
  e2e_start_xvfb
  e2e_start_pulse bare
  "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  dismiss_failure_dialog
  e2e_wait_exit "$program_pid" 20 || e2e_fail "the program did not end without a source"
  expect "no source: exit code 1 (not a crash)" [ "$E2E_EXIT_CODE" = 1 ]
  expect "no source: the one line on stderr" stderr_is "$no_device_line"
}

# The only source goes away while recording and a new one comes.
scenario_source_vanishes() {
  e2e_start_xvfb
  e2e_start_pulse bare
  null_sink_with_tone first 440
  e2e_start_program "$program"
  expect "440 Hz measured on row 94" red_on_row 94 20
  sleep 0.5
  e2e_screenshot "$window" "$E2E_DIR/measured.png"
  pactl unload-module "$sink_module"
  sleep 2
  expect "the only source gone: the program and its window stay" still_running
  expect "the only source gone: the chart keeps scrolling" chart_scrolls
  expect "the only source gone: the panel still shows the 440 Hz readings" \
    same_panel "$E2E_DIR/measured.png" "$E2E_DIR/scroll-b.png"
  null_sink_with_tone second 1000
  expect "a new source: 1000 Hz measured on row 80" red_on_row 80 20
  expect "closes with exit code 0" closes_within 10
  expect "stderr: the loss and the return, nothing else" stderr_is "$lost_line" "$back_line"
}

# No sound server at start, and a server that dies and comes back: our lines only.
scenario_quiet_stderr() {
  e2e_start_xvfb
  export XDG_RUNTIME_DIR=$E2E_DIR/runtime
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  PULSE_SERVER=unix:$E2E_DIR/no-such-server "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  dismiss_failure_dialog
  e2e_wait_exit "$program_pid" 20 || e2e_fail "the program did not end without a sound server"
  expect "no server: exit code 1" [ "$E2E_EXIT_CODE" = 1 ]
  expect "no server: the one line on stderr, no library chatter" stderr_is "$no_device_line"

  e2e_start_pulse
  local old_pulse=${E2E_PIDS[-1]}
  e2e_play_file "$(tone_file 440)"
  e2e_start_program "$program"
  expect "440 Hz measured on row 94" red_on_row 94 20
  e2e_stop "$old_pulse"
  # Six retries of the device while the server is down.
  sleep 3
  expect "server down: the program stays" still_running
  expect "server down: one line on stderr" stderr_is "$lost_line"
  e2e_start_pulse
  e2e_play_file "$(tone_file 1000)"
  expect "server back: 1000 Hz measured on row 80" red_on_row 80 20
  expect "closes with exit code 0" closes_within 10
  expect "stderr: the loss and the return, nothing else" stderr_is "$lost_line" "$back_line"
}

# A private PipeWire session: pipewire, wireplumber and, with `pulse`, pipewire-pulse, with a
# null sink tova-sink whose monitor wireplumber makes the default source. Without a sink
# (`nosink`) there is no source at all.
pw_pids=()
start_pipewire() {
  local with=$1
  for tool in pipewire wireplumber pipewire-pulse pw-play dbus-daemon pw-cli; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed" >&2
      exit 77
    fi
  done
  export XDG_RUNTIME_DIR=$E2E_DIR/runtime XDG_CONFIG_HOME=$E2E_DIR/config XDG_STATE_HOME=$E2E_DIR/state
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_STATE_HOME"
  unset PULSE_SERVER
  if [ "$with" != nosink ]; then
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/10-null-sink.conf" <<'CONF'
context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink
  node.name = "tova-sink" media.class = Audio/Sink audio.position = [ MONO ] audio.rate = 48000
  object.linger = true monitor.channel-volumes = true } } ]
CONF
  fi
  dbus-daemon --session --fork --print-pid=3 --address="unix:path=$XDG_RUNTIME_DIR/bus" 3>"$E2E_DIR/dbus.pid"
  e2e_track "$(cat "$E2E_DIR/dbus.pid")"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  start_pw_daemon pipewire
  start_pw_daemon wireplumber
  if [ "$with" = pulse ]; then
    start_pw_daemon pipewire-pulse
  fi
  local i
  for i in $(seq 100); do
    if [ "$with" = nosink ]; then
      pw-cli info 0 >/dev/null 2>&1 && return 0
    else
      pw-cli ls Node 2>/dev/null | grep -q tova-sink && return 0
    fi
    sleep 0.1
  done
  echo "SKIP: PipeWire did not come up here (see $E2E_DIR/*.log)" >&2
  exit 77
}

start_pw_daemon() {
  "$1" >"$E2E_DIR/$1.log" 2>&1 &
  pw_pids+=("$!")
  e2e_track $!
  sleep 0.3
}

pw_tone() {
  pw-play --latency=20ms "$(tone_file "$1")" &
  e2e_track $!
}

# Through pipewire-pulse, wireplumber stops (as on a session change): closing still ends it.
scenario_pipewire_wireplumber_stops() {
  e2e_start_xvfb
  start_pipewire pulse
  pw_tone 440
  e2e_start_program "$program"
  expect "440 Hz measured on row 94" red_on_row 94 20
  e2e_stop "${pw_pids[1]}"
  sleep 1
  expect "wireplumber gone: a close still ends the program with exit code 0" closes_within 4
}

# PipeWire without its PulseAudio service: measured through PipeWire itself, and again after
# PipeWire restarts.
scenario_pipewire_native() {
  e2e_start_xvfb
  start_pipewire native
  pw_tone 440
  e2e_start_program "$program"
  expect "440 Hz measured on row 94" red_on_row 94 20
  local pid
  for pid in "${pw_pids[@]}"; do e2e_stop "$pid"; done
  pw_pids=()
  sleep 1
  expect "PipeWire gone: the program stays" still_running
  start_pw_daemon pipewire
  start_pw_daemon wireplumber
  sleep 1
  pw_tone 1000
  expect "PipeWire back: 1000 Hz measured on row 80" red_on_row 80 20
  expect "closes with exit code 0" closes_within 10
  expect "stderr: the loss and the return, nothing else" stderr_is "$lost_line" "$back_line"
}

# PipeWire without a source: the program says so and ends instead of blocking.
scenario_pipewire_no_source() {
  e2e_start_xvfb
  start_pipewire nosink
  "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  dismiss_failure_dialog
  e2e_wait_exit "$program_pid" 20 || e2e_fail "the program did not end without a source"
  expect "no source: exit code 1" [ "$E2E_EXIT_CODE" = 1 ]
  expect "no source: the one line on stderr" stderr_is "$no_device_line"
}

# A termination signal while the program waits for PipeWire to give it an input (up to three
# seconds) ends it at once, with nothing shown.
scenario_pipewire_signal() {
  e2e_start_xvfb
  start_pipewire nosink
  env --default-signal=INT,TERM "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  sleep 1
  kill -TERM "$program_pid"
  if e2e_wait_exit "$program_pid" 1; then
    expect "SIGTERM: exit code 0 (got $E2E_EXIT_CODE)" [ "$E2E_EXIT_CODE" = 0 ]
  else
    expect "SIGTERM during the wait ends the program within a second" false
  fi
  expect "no dialog came" [ -z "$(e2e_find_window Tovalisk 0)" ]
  expect "nothing on stderr" stderr_is
}

e2e_main "$@"
