# Shared pieces of the end-to-end tests; source it from bash. Everything runs in the
# background with its process id kept, and e2e_cleanup stops exactly those ids, so call it
# from an EXIT trap:
#   source scripts/e2e-lib.sh; trap e2e_cleanup EXIT
#   e2e_start_xvfb; e2e_start_pulse; e2e_play_tone 440 16000 120
# A script of scenarios is its scenario_<name> functions and a last line `e2e_main "$@"`.
# Screenshots and logs go to $E2E_DIR; set E2E_KEEP=1 to keep it after the run. Set
# E2E_STALL=SECONDS to hold every sound server up for that long every 1.5 s, as a loaded
# machine does.

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_X11="/usr/bin/python3 $E2E_LIB_DIR/e2e_x11.py"
E2E_CHECK="/usr/bin/python3 $E2E_LIB_DIR/e2e_check.py"
E2E_DIR=${E2E_DIR:-$(mktemp -d /tmp/tovalisk-e2e.XXXXXX)}
E2E_PIDS=()

e2e_log() { echo "e2e: $*" >&2; }
e2e_fail() { echo "e2e: FAIL: $*" >&2; exit 1; }

# expect WHAT COMMAND...: runs one check and counts a failure in the caller's `failures`
# instead of stopping, so that one run reports every check.
expect() {
  local what=$1
  shift
  if "$@"; then
    e2e_log "ok: $what"
  else
    e2e_log "FAIL: $what"
    failures=$((failures + 1))
  fi
}

# Remembers a process to stop at cleanup.
e2e_track() { E2E_PIDS+=("$1"); }

# Stops one tracked process by id (and waits for it, when it is our child).
e2e_stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

e2e_cleanup() {
  local rc=$?
  local i
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    e2e_stop "${E2E_PIDS[i]}"
  done
  E2E_PIDS=()
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
  fi
  if [ "${E2E_KEEP:-0}" = 1 ]; then
    e2e_log "kept $E2E_DIR"
  else
    rm -rf "$E2E_DIR"
  fi
  return $rc
}

# Starts a private X server on a free display and exports DISPLAY. The screen is E2E_SCREEN
# (WIDTHxHEIGHTxDEPTH), 1280x1024x24 unless set.
#
# The number is picked here, not by Xvfb: an Xvfb that tries a number in use replaces that
# server's socket before it gives up on the number, which leaves the other test's program
# with a display it cannot reach. Starts take turns (a lock shared by every test), each until
# its server answers, and a number goes only to a server when neither its socket nor its lock
# file is there.
#
# -noreset: without it the server starts over each time its last client leaves, and a program
# that connects in that moment on a loaded machine is refused (bench/xvfb_reset.sh counts how
# often); a scenario that starts its program again right after the last one ended met exactly
# that.
e2e_start_xvfb() {
  local attempt i n pid lock
  for attempt in 1 2 3; do
    exec {lock}>/tmp/tovalisk-e2e-xvfb.lock
    flock "$lock"
    n=$(e2e_free_display)
    Xvfb ":$n" -noreset -screen 0 "${E2E_SCREEN:-1280x1024x24}" -nolisten tcp >"$E2E_DIR/xvfb.log" 2>&1 &
    pid=$!
    for i in $(seq 100); do
      xdpyinfo -display ":$n" >/dev/null 2>&1 || ! kill -0 "$pid" 2>/dev/null && break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      exec {lock}>&-
      e2e_track "$pid"
      export DISPLAY=:$n
      e2e_log "Xvfb on $DISPLAY"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec {lock}>&-
    e2e_log "Xvfb attempt $attempt on :$n did not answer: $(tr '\n' ' ' <"$E2E_DIR/xvfb.log")"
  done
  e2e_fail "Xvfb did not start (see $E2E_DIR/xvfb.log)"
}

# The lowest display number with neither a socket nor a lock file (taken with the start lock
# held, see above).
e2e_free_display() {
  local n=0
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
    n=$((n + 1))
  done
  echo "$n"
}

# Starts a private sound server with a 48 kHz null sink whose monitor is the default source;
# with `bare`, one with only its socket: no sink, no source. Clients find it through
# PULSE_SERVER and XDG_RUNTIME_DIR.
e2e_start_pulse() {
  local modules=(--load=module-native-protocol-unix)
  [ "${1:-}" = bare ] || modules+=(--load="module-null-sink sink_name=virt rate=48000")
  export XDG_RUNTIME_DIR=$E2E_DIR/runtime
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit "${modules[@]}" \
    >"$E2E_DIR/pulse.log" 2>&1 &
  e2e_track $!
  local i
  for i in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || e2e_fail "PulseAudio did not start (see $E2E_DIR/pulse.log)"
  [ -z "${E2E_STALL:-}" ] || e2e_stall "${E2E_PIDS[-1]}" "$E2E_STALL"
  if [ "${1:-}" != bare ]; then
    pactl set-default-source virt.monitor
    pactl set-default-sink virt
  fi
  e2e_log "PulseAudio at $PULSE_SERVER"
}

# Stops process PID for SECONDS every 1.5 s, in the background, until stopped itself; sets
# E2E_STALLER_PID.
e2e_stall() {
  local pid=$1 seconds=$2
  (
    trap 'kill -CONT "$pid" 2>/dev/null; exit 0' TERM
    while sleep 1.5; do
      kill -STOP "$pid" 2>/dev/null || exit 0
      sleep "$seconds"
      kill -CONT "$pid" 2>/dev/null || exit 0
    done
  ) &
  E2E_STALLER_PID=$!
  e2e_track $E2E_STALLER_PID
  e2e_log "stalling process $pid for $seconds s every 1.5 s"
}

# A sound server whose default input carries a 440 Hz tone of amplitude 16000, already playing
# when this returns.
e2e_with_tone() {
  e2e_start_pulse
  e2e_play_tone 440 16000 120
  local i
  for i in $(seq 100); do
    [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  e2e_fail "the tone did not start playing"
}

# Plays round(AMPLITUDE * sin(2 pi FREQ p / 48000)), FREQ a whole number of hertz, for SECONDS
# into the default sink, in the background. Sets E2E_TONE_PID.
e2e_play_tone() {
  local freq=$1 amplitude=$2 seconds=$3
  local file=$E2E_DIR/tone-$freq-$amplitude.wav
  /usr/bin/python3 "$E2E_LIB_DIR/e2e_tone.py" "$file" "$freq" "$amplitude" "$seconds"
  e2e_play_file "$file"
  E2E_TONE_PID=$E2E_PLAYER_PID
}

# Plays the WAV FILE into SINK (the default sink when not given), in the background. Sets
# E2E_PLAYER_PID.
#
# A player with a short buffer leaves a gap of silence in the input whenever it or the server
# is held up for longer than the buffer (a loaded or paused machine), and a gap in a tone is a
# reading of another frequency. So the server holds about a second of the file ahead. A long
# buffer alone would let the null sink mix in blocks as long, and the sound would reach a
# recording a second or so late; a recorder on the sink's monitor asking for 20 ms keeps the
# blocks short. It records into nothing and ends with the server.
e2e_play_file() {
  local file=$1 sink=${2:-} monitor=@DEFAULT_MONITOR@ before i
  [ -z "$sink" ] || monitor=$sink.monitor
  before=$(pactl list short source-outputs 2>/dev/null | wc -l)
  parec --device="$monitor" --latency-msec=20 >/dev/null 2>&1 &
  e2e_track $!
  for i in $(seq 100); do
    [ "$(pactl list short source-outputs 2>/dev/null | wc -l)" -gt "$before" ] && break
    sleep 0.02
  done
  paplay --latency-msec=2000 ${sink:+--device="$sink"} "$file" &
  E2E_PLAYER_PID=$!
  e2e_track $E2E_PLAYER_PID
}

# Starts PROGRAM in the background, its output in $E2E_DIR/stdout.txt and stderr.txt, and
# waits for its window; sets program_pid and window.
e2e_start_program() {
  "$1" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  if ! window=$(e2e_find_window Tovalisk 30); then
    e2e_log "stderr: $(cat "$E2E_DIR/stderr.txt")"
    e2e_fail "no window named Tovalisk appeared"
  fi
}

# Waits up to SECONDS for the window named NAME; prints its id.
e2e_find_window() {
  $E2E_X11 find "$1" "${2:-30}"
}

e2e_window_size() {
  $E2E_X11 size "$1"
}

e2e_screenshot() {
  import -window "$1" "$2"
}

e2e_close_window() {
  $E2E_X11 close "$1"
}

# Types keys into the window as a user would (xdotool key syntax, e.g. "2" or "Tab").
e2e_keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  xdotool key --delay 30 "$@"
}

# Presses KEY COUNT times with LETTER held down.
e2e_keys_with_held() {
  local id=$1 letter=$2 key=$3 count=$4
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  xdotool keydown "$letter" key --repeat "$count" --delay 20 "$key" keyup "$letter"
}

# Waits up to SECONDS for process PID (a child of this shell) to end; sets E2E_EXIT_CODE.
e2e_wait_exit() {
  local pid=$1 seconds=${2:-30}
  local i
  for i in $(seq $((seconds * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    return 1
  fi
  wait "$pid"
  E2E_EXIT_CODE=$?
  return 0
}

# A throw-away Wine prefix without install prompts. Sets WINEPREFIX.
e2e_wine_env() {
  export WINEPREFIX=$E2E_DIR/wineprefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
}

# The scenario_<name> functions SCRIPT defines, one name a line, in the script's order
# (tests/e2e/CMakeLists.txt makes one test of each).
e2e_scenarios() {
  sed -n 's/^scenario_\([a-z0-9_]*\)() *{.*/\1/p' "$1"
}

# The end of a script of scenarios: `e2e_main PROGRAM [SCENARIO...]`. Sets `program` to
# PROGRAM's full path and runs each SCENARIO (all of the script's, in order, when none is
# given), each in a subshell with a folder of its own under $E2E_DIR, its own `failures` count
# for expect, and its processes stopped when it ends however it ends, so that each starts from
# no servers at all. Exit code 0 when every check passed; 77 (skipped) when a scenario exited
# with 77 and none failed; 1 otherwise, with the logs kept.
e2e_main() {
  local script=$0
  program=$(realpath "${1:?usage: $(basename "$script") PROGRAM [SCENARIO...]}")
  shift
  trap e2e_cleanup EXIT
  [ $# -gt 0 ] || set -- $(e2e_scenarios "$script")
  local name
  for name in "$@"; do
    declare -F "scenario_$name" >/dev/null || e2e_fail "no scenario named $name"
  done
  local top=$E2E_DIR errexit=0 rc failed=() skipped=()
  [[ $- == *e* ]] && errexit=1
  for name in "$@"; do
    e2e_log "scenario $name"
    set +e
    (
      [ $errexit = 0 ] || set -e
      E2E_PIDS=()
      E2E_DIR=$top/$name
      mkdir -p "$E2E_DIR"
      e2e_stop_tracked() {
        local i
        for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
          e2e_stop "${E2E_PIDS[i]}"
        done
      }
      trap e2e_stop_tracked EXIT
      failures=0
      "scenario_$name"
      [ "$failures" -eq 0 ] || e2e_fail "$failures check(s) failed"
    )
    rc=$?
    [ $errexit = 0 ] || set -e
    case $rc in
    0) ;;
    77) skipped+=("$name") ;;
    *)
      failed+=("$name")
      # What the programs said, so that a log of the run alone shows why.
      local said
      for said in "$top/$name"/*stderr*.txt; do
        [ -s "$said" ] || continue
        e2e_log "$name: ${said##*/}:"
        head -n 20 "$said" | sed 's/^/  | /' >&2
      done
      ;;
    esac
  done
  E2E_DIR=$top
  if [ ${#failed[@]} -ne 0 ]; then
    E2E_KEEP=1
    e2e_log "failed: ${failed[*]}; screenshots and logs in $top"
    exit 1
  fi
  if [ ${#skipped[@]} -ne 0 ]; then
    e2e_log "skipped: ${skipped[*]}"
    exit 77
  fi
  e2e_log "all checks passed"
}
