#!/usr/bin/env bash
# How the rows of two builds of tovalisk-scan differ on the bench's sound (10 minutes of a tone
# gliding from 100 Hz to 1 kHz every 20 s, 44.1 kHz stereo) as WAV, FLAC, MP3, Ogg Vorbis and
# Opus, and as 48 kHz mono WAV: rows in each, rows at the same position, identical rows, and for
# the rows at the same position the largest and median difference in frequency (cents) and
# level (dB). Formats one of the two cannot read show its message. sox runs repeatably (-R: the
# same dither every time), so the figures come out the same each time.
#
# Usage: bench/scan_rows_vs.sh OLD_TOVALISK_SCAN NEW_TOVALISK_SCAN
#   e.g. an older build from `git worktree add /tmp/old-scan <commit>` and a build there.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_TOVALISK_SCAN NEW_TOVALISK_SCAN" >&2
  exit 2
fi
old=$1
new=$2
for tool in "$old" "$new" sox ffmpeg /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "scan_rows_vs: $tool not found" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -R -n -r 48000 -c 1 -b 16 "$work/clean.wav" synth 20 sine 100:1000 gain -6 repeat 29
sox -R -n -r 44100 -c 2 -b 16 "$work/cd.wav" synth 20 sine 100:1000 gain -6 repeat 29
sox -R "$work/cd.wav" "$work/cd.flac"
ffmpeg -nostdin -v error -i "$work/cd.wav" -c:a libmp3lame -b:a 192k "$work/cd.mp3"
ffmpeg -nostdin -v error -i "$work/cd.wav" -c:a libvorbis -q:a 5 "$work/cd.ogg"
ffmpeg -nostdin -v error -i "$work/cd.wav" -c:a libopus -b:a 128k "$work/cd.opus"

for f in clean.wav cd.wav cd.flac cd.mp3 cd.ogg cd.opus; do
  "$old" "$work/$f" >"$work/$f.old" 2>"$work/$f.old.err" || true
  "$new" "$work/$f" >"$work/$f.new" 2>"$work/$f.new.err" || true
done

/usr/bin/python3 - "$work" <<'PY'
import csv
import math
import os
import statistics
import sys

work = sys.argv[1]


def rows(path):
    with open(path) as f:
        return {int(r["position"]): r for r in csv.DictReader(f)}


print(f"{'file':<11}{'old':>7}{'new':>7}{'same pos':>9}{'identical':>10}"
      f"{'cents max':>10}{'median':>8}{'dB max':>9}{'median':>9}")
for f in ["clean.wav", "cd.wav", "cd.flac", "cd.mp3", "cd.ogg", "cd.opus"]:
    base = os.path.join(work, f)
    for side in ("old", "new"):
        if os.path.getsize(f"{base}.{side}") == 0:
            with open(f"{base}.{side}.err") as err:
                print(f"{f:<11}{side}: no rows: {err.read().strip()}")
    if os.path.getsize(f"{base}.old") == 0 or os.path.getsize(f"{base}.new") == 0:
        continue
    a, b = rows(f"{base}.old"), rows(f"{base}.new")
    both = sorted(a.keys() & b.keys())
    identical = sum(1 for p in both if a[p] == b[p])
    cents = [abs(1200 * math.log2(float(b[p]["frequency_hz"]) / float(a[p]["frequency_hz"])))
             for p in both]
    db = [abs(float(b[p]["level_db"]) - float(a[p]["level_db"])) for p in both]
    print(f"{f:<11}{len(a):>7}{len(b):>7}{len(both):>9}{identical:>10}"
          f"{max(cents, default=0):>10.3f}{statistics.median(cents) if cents else 0:>8.3f}"
          f"{max(db, default=0):>9.4f}{statistics.median(db) if db else 0:>9.4f}")
PY
