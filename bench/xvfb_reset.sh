#!/usr/bin/env bash
# How often a client that connects right after the last one left is refused by Xvfb, with and
# without -noreset, on a loaded machine: the reason the end-to-end tests start their X servers
# with -noreset.
#
#   bench/xvfb_reset.sh [CONNECTIONS] [BUSY_LOOPS]
#
# Each connection is one xdpyinfo run, one after the other, so that each finds the server
# starting over after the one before; BUSY_LOOPS shell loops (default 3) load the machine.
set -euo pipefail

connections=${1:-500}
loops=${2:-3}
busy=()
work=$(mktemp -d)
cleanup() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_display() {
  local n=200
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}

for _ in $(seq "$loops"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done

for mode in reset noreset; do
  n=$(free_display)
  flags=()
  [ "$mode" = noreset ] && flags=(-noreset)
  Xvfb ":$n" "${flags[@]}" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    xdpyinfo -display ":$n" >/dev/null 2>&1 && break
    sleep 0.1
  done
  refused=0
  for _ in $(seq "$connections"); do
    xdpyinfo -display ":$n" >/dev/null 2>&1 || refused=$((refused + 1))
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  label=without
  [ "$mode" = noreset ] && label=with
  echo "$label -noreset: $refused of $connections connections refused ($loops busy loops)"
done
