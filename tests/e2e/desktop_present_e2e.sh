#!/usr/bin/env bash
# How the real tovalisk puts its window on a desktop: natively on a Wayland compositor (weston,
# nested in a private X server), with its start-up failure dialog there too, what it does while
# its window is off the screen, and how a zoom keeps it on a small screen:
#   desktop_present_e2e.sh path/to/tovalisk SCENARIO...
# Each scenario starts servers of its own, so runs may go in parallel.
set -euo pipefail

source "$(dirname "$0")/../../scripts/e2e-lib.sh"
desktop="/usr/bin/python3 $E2E_LIB_DIR/e2e_desktop.py"
client=

# weston in a window of the private X server, with keys and pointer from it; sets
# weston_pid and WAYLAND_SOCKET_NAME. Needs XDG_RUNTIME_DIR (e2e_start_pulse sets it).
start_weston() {
  WAYLAND_SOCKET_NAME=tova-wl
  weston --backend=x11-backend.so --use-pixman --socket=$WAYLAND_SOCKET_NAME --width=1280 \
    --height=1024 --idle-time=0 --no-config >"$E2E_DIR/weston.log" 2>&1 &
  weston_pid=$!
  e2e_track "$weston_pid"
  local i
  for i in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_SOCKET_NAME" ] && return 0
    sleep 0.1
  done
  e2e_fail "weston did not start (see $E2E_DIR/weston.log)"
}

# The program as a Wayland client only: no X display to fall back on.
start_wayland_program() {
  env -u DISPLAY WAYLAND_DISPLAY=$WAYLAND_SOCKET_NAME "$program" \
    >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
}

# Waits up to 20 s for the compositor's output to show the client area at ZOOM with both dots
# in its newest columns; sets client to "X Y WIDTH HEIGHT" and leaves the client in NAME.png.
client_shows() {
  local zoom=$1 name=$2 i
  for i in $(seq 40); do
    import -window root "$E2E_DIR/screen.png"
    if client=$($desktop client "$E2E_DIR/screen.png" "$zoom" "$E2E_DIR/$name.png") &&
      $E2E_CHECK chart "$E2E_DIR/$name.png" "$zoom" 94 24 10 8 >/dev/null; then
      e2e_log "client area at $client"
      return 0
    fi
    sleep 0.5
  done
  e2e_log "last screen in $E2E_DIR/screen.png; client: ${client:-none}"
  return 1
}

scenario_wayland() {
  E2E_SCREEN=1400x1200x24 e2e_start_xvfb
  e2e_with_tone
  start_weston
  start_wayland_program
  expect "the window shows on Wayland: 440 Hz on row 94 and -6.23 dB on row 24" \
    client_shows 1 wayland
  expect "its client area is 200x300" [ "${client#* * }" = "200 300" ]
  # Keys reach the compositor through its window on the X server.
  xdotool mousemove 5 1000
  xdotool key 2
  expect "key 2 zooms the chart to 2 x 2 pixels per point" client_shows 2 wayland-zoom2
  expect "and makes the client area 400x500" [ "${client#* * }" = "400 500" ]
  # The close button at the right of the title bar over the client area. The title bar marks
  # the button under the pointer from motion within it, so the pointer comes along the bar;
  # the nested compositor now and then misses a first approach, as a user's hand may, so the
  # click is tried up to three times.
  local x y width rest closed=no attempt
  read -r x y width rest <<<"$client"
  for attempt in 1 2 3; do
    # In from outside the compositor's window, so that it sees the pointer enter afresh.
    xdotool mousemove 1350 1150
    sleep 0.2
    xdotool mousemove $((x + width / 2)) $((y - 12))
    sleep 0.2
    xdotool mousemove $((x + width - 15)) $((y - 12))
    sleep 0.2
    xdotool click 1
    if e2e_wait_exit "$program_pid" 3; then
      closed=yes
      break
    fi
    e2e_log "the click on the close button did not reach it, attempt $attempt"
  done
  expect "the title bar's close button ends the program" [ $closed = yes ]
  [ $closed = no ] || expect "with exit code 0" [ "$E2E_EXIT_CODE" = 0 ]
  expect "nothing on stderr" [ ! -s "$E2E_DIR/stderr.txt" ]
}

scenario_wayland_lost() {
  E2E_SCREEN=1400x1200x24 e2e_start_xvfb
  e2e_with_tone
  start_weston
  start_wayland_program
  client_shows 1 wayland || e2e_fail "the window did not show on Wayland"
  kill -9 "$weston_pid"
  if e2e_wait_exit "$program_pid" 5; then
    expect "losing the compositor ends the program with a non-zero exit code" \
      [ "$E2E_EXIT_CODE" != 0 ]
  else
    expect "losing the compositor ends the program within 5 s" false
  fi
  e2e_log "stderr: $(cat "$E2E_DIR/stderr.txt")"
  expect "one line on stderr says the display was lost" \
    [ "$(wc -l <"$E2E_DIR/stderr.txt")" = 1 -a -n "$(grep -i 'display' "$E2E_DIR/stderr.txt")" ]
}

# The window off the screen for a while (HIDE and SHOW are xdotool commands taking the window):
# no pixels go to the X server meanwhile, the chart scrolls on, and once back the window shows
# the columns drawn meanwhile (silent ones: the tone stops as the window goes).
off_screen_and_back() {
  local hide=$1 show=$2 window i
  "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  # Under a window manager the client window is not a top-level one.
  for i in $(seq 100); do
    window=$(xdotool search --name '^Tovalisk$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || e2e_fail "no window named Tovalisk appeared"
  for i in $(seq 80); do
    e2e_screenshot "$window" "$E2E_DIR/shown.png"
    [ "$($E2E_X11 pixel "$E2E_DIR/shown.png" 199 194)" = FF0000 ] && break
    sleep 0.25
  done
  # A second of 440 Hz dots, ten columns.
  sleep 1
  expect "while shown, the window is painted" [ "$($desktop images 0.5)" -gt 0 ]
  xdotool $hide --sync "$window"
  e2e_stop "$E2E_TONE_PID"
  local uploads
  uploads=$($desktop images 1)
  e2e_log "image uploads while off the screen ($hide): $uploads"
  expect "$hide: nothing is painted" [ "$uploads" = 0 ]
  xdotool $show --sync "$window"
  sleep 0.3
  e2e_screenshot "$window" "$E2E_DIR/back.png"
  local count rightmost
  read -r count rightmost <<<"$($desktop red "$E2E_DIR/back.png" 194)"
  e2e_log "back on the screen: $count red dots on row 194, the newest at x $rightmost"
  expect "$show: the 440 Hz dots moved left by the silent columns drawn meanwhile" \
    [ "$count" -ge 5 -a "$rightmost" -le 190 ]
  e2e_close_window "$window"
  e2e_wait_exit "$program_pid" 20 || e2e_fail "the program did not end after the close request"
  expect "exit code 0 after the close" [ "$E2E_EXIT_CODE" = 0 ]
}

scenario_hidden() {
  e2e_start_xvfb
  e2e_with_tone
  off_screen_and_back windowunmap windowmap
}

# Minimised by a window manager and restored (openbox maps the window again on windowmap).
scenario_minimised() {
  e2e_start_xvfb
  e2e_with_tone
  start_openbox
  off_screen_and_back windowminimize windowmap
}

# Starts openbox on the private X server and waits until it manages windows.
start_openbox() {
  openbox --sm-disable >"$E2E_DIR/openbox.log" 2>&1 &
  e2e_track $!
  local i
  for i in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  e2e_fail "openbox did not start"
}

# "LEFT TOP RIGHT BOTTOM" of the whole window, frame included, as it stands on the screen.
outer_rect() {
  local x y w h l r t b
  read -r x y w h <<<"$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')"
  IFS=', ' read -r l r t b <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //')"
  echo $((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))
}

# Zoom 3 and 4 on a 1366 x 768 screen under openbox, from where the window first appears (the
# middle of the screen): zoom 3 fits and stays whole on the screen; zoom 4 is taller than the
# screen, so its top-left (title bar and panel) stays in view and its right edge, the newest
# columns, on the screen.
scenario_zoom_on_screen() {
  E2E_SCREEN=1366x768x24 e2e_start_xvfb
  e2e_with_tone
  start_openbox
  "$program" >"$E2E_DIR/stdout.txt" 2>"$E2E_DIR/stderr.txt" &
  program_pid=$!
  e2e_track "$program_pid"
  local window i zoom l t r b
  for i in $(seq 100); do
    window=$(xdotool search --name '^Tovalisk$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || e2e_fail "no window named Tovalisk appeared"
  for zoom in 3 4 1 4; do
    e2e_keys "$window" "$zoom"
    # Until the window manager has moved it (or a few seconds have gone).
    for i in $(seq 30); do
      sleep 0.1
      read -r l t r b <<<"$(outer_rect "$window")"
      [ $((r - l)) -ge $((200 * zoom)) ] && [ $r -le 1366 ] && [ $t -ge 0 ] && break
    done
    e2e_log "zoom $zoom: the window spans $l,$t to $r,$b"
    expect "zoom $zoom: the client area is $((200 * zoom)) x $((100 + 200 * zoom))" \
      [ "$(e2e_window_size "$window")" = "$((200 * zoom)) $((100 + 200 * zoom))" ]
    expect "zoom $zoom: left and right edges on the screen" [ $l -ge 0 -a $r -le 1366 ]
    expect "zoom $zoom: the title bar on the screen" [ $t -ge 0 ]
    if [ $zoom != 4 ]; then
      expect "zoom $zoom: the bottom edge on the screen" [ $b -le 768 ]
    else
      expect "zoom 4: as much as fits, from the top of the screen" [ $t = 0 ]
    fi
  done
  e2e_close_window "$window"
  e2e_wait_exit "$program_pid" 20 || e2e_fail "the program did not end after the close request"
  expect "exit code 0 after the close" [ "$E2E_EXIT_CODE" = 0 ]
}

# The start-up failure dialog on a Wayland-only desktop (no X display to fall back on), where
# no helper program draws it: it shows (its red mark on the compositor's output), waits, and
# Return dismisses it.
scenario_wayland_dialog() {
  E2E_SCREEN=1400x1200x24 e2e_start_xvfb
  export XDG_RUNTIME_DIR=$E2E_DIR/runtime
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$E2E_DIR/no-such-server
  start_weston
  start_wayland_program
  local i shown=no
  for i in $(seq 40); do
    import -window root "$E2E_DIR/screen.png"
    if [ -n "$(convert "$E2E_DIR/screen.png" -fill white +opaque 'rgb(200,30,30)' -format '%@' info: 2>/dev/null | grep -v '^0x0')" ]; then
      shown=yes
      break
    fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.5
  done
  expect "the dialog shows on Wayland" [ $shown = yes ]
  expect "the program waits for it" kill -0 "$program_pid"
  expect "its line is on stderr" \
    [ "$(cat "$E2E_DIR/stderr.txt")" = "tovalisk: no sound input device is available" ]
  xdotool mousemove 5 1000
  xdotool key Return
  if e2e_wait_exit "$program_pid" 5; then
    expect "Return dismisses it: exit code 1" [ "$E2E_EXIT_CODE" = 1 ]
  else
    expect "Return dismisses the dialog" false
  fi
}

e2e_main "$@"
