#!/usr/bin/env bash
# What tovalisk-scan reads well: renders single notes of a few General MIDI instruments with
# fluidsynth and the FluidR3 soundfont (44.1 kHz, as most recordings are), scans every note and
# counts the readings within +-50 cents of the note, per instrument and in all. A spoken sentence
# (espeak-ng) is compared the same way against aubio's yin tracker at the same moments.
#
# Usage: bench/scan_readings.sh [TOVALISK_SCAN]
#   TOVALISK_SCAN  the tool to measure (default: build/release/tovalisk-scan)
# Needs fluidsynth, fluid-soundfont-gm, espeak-ng, aubio-tools and sox (all Debian packages).
set -euo pipefail

scan=${1:-build/release/tovalisk-scan}
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
for tool in "$scan" fluidsynth espeak-ng aubiopitch sox /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "scan_readings: $tool not found" >&2
    exit 2
  fi
done
if [ ! -f "$soundfont" ]; then
  echo "scan_readings: $soundfont not found (Debian package fluid-soundfont-gm)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$scan" "$soundfont" "$work" <<'PY'
import math
import os
import subprocess
import sys

scan, soundfont, work = sys.argv[1:4]

# General MIDI program (0-based) and the notes played, within each instrument's range.
INSTRUMENTS = {
    "piano": (0, [40, 48, 55, 60, 67, 72, 79, 84, 96]),
    "nylon guitar": (24, [40, 45, 50, 55, 59, 64, 69, 76]),
    "violin": (40, [55, 62, 69, 76, 83, 88]),
    "trumpet": (56, [55, 60, 65, 70, 76, 82]),
    "clarinet": (71, [50, 55, 60, 67, 74, 81]),
    "flute": (73, [60, 67, 72, 79, 84, 91]),
    "choir aahs": (52, [48, 55, 60, 67, 72]),
}
SECONDS = 1.5


def midi_file(path, program, note):
    """A one-note Standard MIDI File: 120 bpm, 480 ticks a quarter, the note held 1.5 s."""
    def var(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)
    ticks = int(SECONDS * 2 * 480)
    track = (var(0) + bytes([0xC0, program]) + var(0) + bytes([0x90, note, 100]) +
             var(ticks) + bytes([0x80, note, 0]) + var(0) + b"\xff\x2f\x00")
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") +
                (1).to_bytes(2, "big") + (480).to_bytes(2, "big"))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + track)


def readings(path):
    out = subprocess.run([scan, path], capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines()[1:]:
        f = line.split(",")
        rows.append((float(f[1]), float(f[4])))
    return rows


def cents(hz, ref):
    return 1200.0 * math.log2(hz / ref)


print(f"{'instrument':<14}{'notes':>6}{'readings':>10}{'within 50 c':>13}{'per s':>7}"
      f"{'at 2x/3x':>10}")
all_total = all_good = 0
all_seconds = 0.0
for name, (program, notes) in INSTRUMENTS.items():
    total = good = multiple = 0
    for note in notes:
        mid = os.path.join(work, "note.mid")
        wav = os.path.join(work, "note.wav")
        midi_file(mid, program, note)
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", "44100", "-F", wav,
                        soundfont, mid], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        ref = 440.0 * 2 ** ((note - 69) / 12)
        # Only while the key is held: the release fades into the soundfont's tail.
        for t, hz in readings(wav):
            if t > SECONDS:
                continue
            total += 1
            c = cents(hz, ref)
            if abs(c) <= 50:
                good += 1
            elif min(abs(c - 1200), abs(c - 1902)) <= 50:
                multiple += 1
    seconds = len(notes) * SECONDS
    all_total += total
    all_good += good
    all_seconds += seconds
    share = 100.0 * good / total if total else 0.0
    print(f"{name:<14}{len(notes):>6}{total:>10}{share:>12.0f}%{total / seconds:>7.1f}"
          f"{multiple:>10}")
print(f"{'all':<14}{sum(len(n) for _, n in INSTRUMENTS.values()):>6}{all_total:>10}"
      f"{100.0 * all_good / all_total:>12.0f}%{all_total / all_seconds:>7.1f}")

# Speech: each reading against aubio yin's estimate at the nearest 5.8 ms frame where yin hears
# a voice (confidence above its default threshold), within +-50 cents.
wav = os.path.join(work, "speech.wav")
subprocess.run(["espeak-ng", "-w", os.path.join(work, "speech22.wav"),
                "The quick brown fox jumps over the lazy dog, and then it rests a while in "
                "the warm afternoon sun before going home again."], check=True)
subprocess.run(["sox", os.path.join(work, "speech22.wav"), "-r", "44100", wav], check=True)
yin = []
out = subprocess.run(["aubiopitch", "-p", "yin", "-u", "Hz", "-i", wav], capture_output=True,
                     text=True, check=True).stdout
for line in out.splitlines():
    t, hz = (float(v) for v in line.split())
    yin.append((t, hz))
ours = readings(wav)
compared = good = far_below = 0
for t, hz in ours:
    nearest = min(yin, key=lambda p: abs(p[0] - t))
    if nearest[1] <= 0 or abs(nearest[0] - t) > 0.01:
        continue
    compared += 1
    c = cents(hz, nearest[1])
    good += abs(c) <= 50
    far_below += c < -700
print(f"\nspeech (espeak-ng, 44.1 kHz): {len(ours)} readings, {compared} where yin hears a voice;"
      f" {100.0 * good / max(compared, 1):.0f}% within 50 cents of yin,"
      f" {100.0 * far_below / max(compared, 1):.0f}% more than a fifth below it")
PY
