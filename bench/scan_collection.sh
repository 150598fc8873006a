#!/usr/bin/env bash
# tovalisk-scan over a collection: 2 000 tones of 0.5 s, once as 48 kHz mono and once as
# 44.1 kHz stereo WAV, with the default --jobs (standard error off a terminal, and on one
# through script) against --jobs 1 of the tool before the worker threads (commit 7a9a276,
# built here in build/scan-7a9a276 unless OLD is given), and the peak resident memory over
# 2 000 files against one.
#
#   bench/scan_collection.sh NEW [RUNS] [OLD]
#
# NEW and OLD are tovalisk-scan programs; each figure is the median of RUNS runs (default 5).
set -euo pipefail

new=$(realpath "${1:?usage: scan_collection.sh NEW [RUNS] [OLD]}")
runs=${2:-5}
old=${3:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
files=2000

if [ -z "$old" ]; then
  old_dir=$source_dir/build/scan-7a9a276
  old=$old_dir/build/tovalisk-scan
  if [ ! -x "$old" ]; then
    echo "building the previous tovalisk-scan (7a9a276) in $old_dir" >&2
    rm -rf "$old_dir/src"
    mkdir -p "$old_dir/src"
    git -C "$source_dir" archive 7a9a276 | tar -x -C "$old_dir/src"
    cmake -S "$old_dir/src" -B "$old_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTOVALISK_BUILD_TESTS=OFF -DTOVALISK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$old_dir/build" -j2 --target tovalisk-scan >/dev/null
  fi
fi
old=$(realpath "$old")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Twenty pitches, each copied a hundred times: tones of different files differ, and making
# them costs twenty sox runs per set.
make_set() { # name rate channels
  mkdir -p "$work/$1"
  for k in $(seq 0 19); do
    sox -n -r "$2" -b 16 -c "$3" "$work/$1/seed$k.wav" synth 0.5 sine $((200 + 37 * k)) vol 0.5
  done
  for n in $(seq 0 $((files - 1))); do
    cp "$work/$1/seed$((n % 20)).wav" "$work/$1/tone$n.wav"
  done
  rm "$work/$1"/seed*.wav
  find "$work/$1" -name 'tone*.wav' | sort -V >"$work/$1.list"
}

# Median wall time in seconds of RUNS runs of the command line in "$@".
median() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# Standard error on a terminal (a pseudo-terminal from script), rows to /dev/null.
on_terminal() {
  script -qec "$* >/dev/null" /dev/null
}

peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

printf '%-22s %12s %12s %12s %12s %9s\n' set "old --jobs 1" "new default" "on terminal" \
  "new --jobs 1" speed-up
for set in mono48:48000:1 stereo44:44100:2; do
  IFS=: read -r name rate channels <<<"$set"
  make_set "$name" "$rate" "$channels"
  mapfile -t list <"$work/$name.list"
  old_one=$(median "$old" --jobs 1 "${list[@]}")
  new_default=$(median "$new" "${list[@]}")
  new_terminal=$(median on_terminal "$new" --files-from "$work/$name.list")
  new_one=$(median "$new" --jobs 1 "${list[@]}")
  printf '%-22s %12.3f %12.3f %12.3f %12.3f %8.2fx\n' "$name ($files files)" "$old_one" \
    "$new_default" "$new_terminal" "$new_one" "$(echo "$old_one / $new_default" | bc -l)"
  # The same output, byte for byte.
  cmp -s <("$old" --jobs 1 "${list[@]}") <("$new" "${list[@]}") ||
    echo "  the rows differ from the previous tool's" >&2
  printf '  peak RSS: %s KiB for one file, %s KiB for %s files\n' \
    "$(peak_kib "$new" "${list[0]}")" "$(peak_kib "$new" "${list[@]}")" "$files"
done
printf 'cores: %s; the default --jobs is that many\n' "$(nproc)"
