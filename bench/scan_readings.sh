#!/usr/bin/env bash
# What tovalisk-scan reads well: renders single notes of a few General MIDI instruments with
# fluidsynth and the FluidR3 soundfont (44.1 kHz, as most recordings are), scans every note and
# counts the readings within +-50 cents of the note, per instrument and in all, under each
# condition asked for:
#   clean   reverb and chorus off
#   reverb  fluidsynth's reverb and chorus on, at the sends the soundfont and MIDI defaults give
#   sends   reverb and chorus on with both sends at full (CC 91 and CC 93 = 127)
#   room    the clean render through sox's reverb (a room added after the instrument)
# A spoken sentence (espeak-ng) is compared the same way against aubio's yin tracker at the same
# moments. Every fluidsynth and sox invocation is printed before its table; after the tables, one
# table in Markdown puts the conditions side by side (the README's).
#
# Usage: bench/scan_readings.sh [options] [TOVALISK_SCAN]
#   TOVALISK_SCAN       the tool to measure (default: build/release/tovalisk-scan)
#   --conditions LIST   comma-separated, from clean,reverb,sends,room (default: all four)
#   --notes N           only the first N notes of each instrument (default: all 46 notes)
#   --cache DIR         keep the rendered notes in DIR and reuse them on later runs (default:
#                       render into a temporary directory removed at the end)
#   --no-speech         leave out the speech comparison
# Needs fluidsynth, fluid-soundfont-gm, espeak-ng, aubio-tools and sox (all Debian packages).
set -euo pipefail

scan=build/release/tovalisk-scan
conditions=clean,reverb,sends,room
notes=0
cache=
speech=1
needs_value() {
  if [ "$2" -lt 2 ] || [ -z "$3" ]; then
    echo "scan_readings: $1 needs a value (see --help)" >&2
    exit 2
  fi
}
while [ $# -gt 0 ]; do
  case $1 in
    --conditions) needs_value "$1" $# "${2:-}"; conditions=$2; shift 2 ;;
    --notes) needs_value "$1" $# "${2:-}"; notes=$2; shift 2 ;;
    --cache) needs_value "$1" $# "${2:-}"; cache=$2; shift 2 ;;
    --no-speech) speech=0; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "scan_readings: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) scan=$1; shift ;;
  esac
done
IFS=, read -ra asked <<<"$conditions"
for c in "${asked[@]}"; do
  case $c in
    clean | reverb | sends | room) ;;
    *) echo "scan_readings: unknown condition '$c' (clean, reverb, sends or room)" >&2; exit 2 ;;
  esac
done
conditions=$(IFS=,; echo "${asked[*]}")
if ! [[ $notes =~ ^[0-9]+$ ]]; then
  echo "scan_readings: --notes takes a whole number, not '$notes'" >&2
  exit 2
fi

soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
needed=("$scan" fluidsynth sox /usr/bin/python3)
if [ "$speech" = 1 ]; then needed+=(espeak-ng aubiopitch); fi
for tool in "${needed[@]}"; do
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
if [ -z "$cache" ]; then
  cache=$work/renders
fi
mkdir -p "$cache"

/usr/bin/python3 - "$scan" "$soundfont" "$work" "$cache" "$conditions" "$notes" "$speech" <<'PY'
import hashlib
import math
import os
import shlex
import subprocess
import sys

scan, soundfont, work, cache, condition_list, max_notes, speech = sys.argv[1:8]
max_notes = int(max_notes)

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
if max_notes:
    INSTRUMENTS = {k: (p, n[:max_notes]) for k, (p, n) in INSTRUMENTS.items()}
SECONDS = 1.5

# name: (what it is, fluidsynth's effect switches, full sends in the MIDI file, sox effect after,
# the column's heading)
CONDITIONS = {
    "clean": ("reverb and chorus off", ["-R", "0", "-C", "0"], False, None, "clean"),
    "reverb": ("fluidsynth's reverb and chorus on", ["-R", "1", "-C", "1"], False, None,
               "reverb and chorus"),
    "sends": ("reverb and chorus on, sends CC 91 and CC 93 at 127", ["-R", "1", "-C", "1"], True,
              None, "full sends"),
    "room": ("the clean render through sox's reverb", ["-R", "0", "-C", "0"], False,
             ["reverb", "50"], "room"),
}
chosen = condition_list.split(",")


def midi_file(program, note, full_sends):
    """A one-note Standard MIDI File: 120 bpm, 480 ticks a quarter, the note held 1.5 s."""
    def var(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)
    ticks = int(SECONDS * 2 * 480)
    track = var(0) + bytes([0xC0, program])
    if full_sends:
        track += var(0) + bytes([0xB0, 91, 127]) + var(0) + bytes([0xB0, 93, 127])
    track += (var(0) + bytes([0x90, note, 100]) + var(ticks) + bytes([0x80, note, 0]) +
              var(0) + b"\xff\x2f\x00")
    return (b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") +
            (480).to_bytes(2, "big") + b"MTrk" + len(track).to_bytes(4, "big") + track)


def run(cmd):
    """Runs a renderer; anything it says goes to stderr, and a failure ends the run."""
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.stdout.strip() or done.stderr.strip():
        sys.stderr.write(f"{shlex.join(cmd)}:\n{done.stdout}{done.stderr}")
    if done.returncode != 0:
        sys.exit(f"scan_readings: {cmd[0]} exited with code {done.returncode}")


# -R: sox dithers what it writes with a fixed seed, so a room sounds the same on every run.
SOX = ["sox", "-R"]


def fluidsynth_cmd(switches, wav, mid):
    return ["fluidsynth", "-ni", "-q", *switches, "-g", "0.6", "-r", "44100", "-F", wav,
            soundfont, mid]


def cached(stem, recipe):
    # The recipe is part of the name, so a changed invocation never reuses an old render.
    tag = hashlib.sha1(shlex.join(recipe).encode()).hexdigest()[:8]
    return os.path.join(cache, f"{stem}-{tag}.wav")


def render(condition, program, note):
    _, switches, full_sends, effect, _ = CONDITIONS[condition]
    synth = "clean" if effect else condition
    score = midi_file(program, note, full_sends)
    wav = cached(f"{synth}-{program}-{note}", fluidsynth_cmd(switches, "", "") + [score.hex()])
    if not os.path.exists(wav):
        mid = os.path.join(work, f"{program}-{note}.mid")
        with open(mid, "wb") as f:
            f.write(score)
        part = wav[:-4] + ".part.wav"
        run(fluidsynth_cmd(switches, part, mid))
        os.replace(part, wav)
    if not effect:
        return wav
    out = cached(f"{condition}-{program}-{note}", [*SOX, *effect])
    if not os.path.exists(out):
        part = out[:-4] + ".part.wav"
        run([*SOX, wav, part, *effect])
        os.replace(part, out)
    return out


def describe(condition):
    what, switches, full_sends, effect, _ = CONDITIONS[condition]
    print(f"== {condition}: {what}")
    events = "program change P, " + ("CC 91 = 127, CC 93 = 127, " if full_sends else "")
    print(f"   P-N.mid: one track, 120 bpm, 480 ticks a quarter: {events}"
          f"note N on at velocity 100, off after {SECONDS:g} s")
    synth = os.path.join(cache, f"{'clean' if effect else condition}-P-N-*.wav")
    print("   " + shlex.join(fluidsynth_cmd(switches, synth, os.path.join(work, "P-N.mid"))))
    if effect:
        print("   " + shlex.join([*SOX, synth, os.path.join(cache, f"{condition}-P-N-*.wav"),
                                   *effect]))
    print(f"   {shlex.join([scan, '<each .wav>'])}  (rows while the key is held, t <= {SECONDS:g} s)")


def readings(path):
    done = subprocess.run([scan, path], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"scan_readings: {scan} {path} exited with code {done.returncode}:\n{done.stderr}")
    rows = []
    for line in done.stdout.splitlines()[1:]:
        f = line.split(",")
        rows.append((float(f[1]), float(f[4])))
    return rows


def cents(hz, ref):
    return 1200.0 * math.log2(hz / ref)


def near(c, target):
    return abs(c - target) <= 50


def measure(condition):
    """Per instrument: notes, readings while held, within +-50 c, at 2x, 3x and 1/2, seconds held;
    and the readings after the key is released (the instrument's release and any reverb tail)."""
    table = {}
    for name, (program, notes) in INSTRUMENTS.items():
        row = dict(notes=len(notes), readings=0, good=0, x2=0, x3=0, half=0,
                   seconds=len(notes) * SECONDS, tail=0, tail_good=0)
        for note in notes:
            ref = 440.0 * 2 ** ((note - 69) / 12)
            for t, hz in readings(render(condition, program, note)):
                c = cents(hz, ref)
                if t > SECONDS:
                    row["tail"] += 1
                    row["tail_good"] += near(c, 0)
                    continue
                row["readings"] += 1
                row["good"] += near(c, 0)
                row["x2"] += near(c, 1200)
                row["x3"] += near(c, 1902)
                row["half"] += near(c, -1200)
        table[name] = row
    table["all"] = {k: sum(r[k] for r in table.values()) for k in next(iter(table.values()))}
    return table


def percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


def share(row):
    return percent(row["good"], row["readings"])


def shown(part, whole, sign="%"):
    """A share, or a dash where there was nothing to count."""
    return f"{percent(part, whole):.0f}{sign}" if whole else "-"


def print_table(table):
    print(f"{'':<14}{'':>6}{'while the key is held':^52}{'after release':^20}")
    print(f"{'instrument':<14}{'notes':>6}{'readings':>10}{'within 50 c':>13}{'per s':>7}"
          f"{'at 2x':>7}{'at 3x':>7}{'at 1/2':>8}{'readings':>10}{'within 50 c':>13}")
    for name, r in table.items():
        print(f"{name:<14}{r['notes']:>6}{r['readings']:>10}{shown(r['good'], r['readings']):>13}"
              f"{r['readings'] / r['seconds']:>7.1f}{r['x2']:>7}{r['x3']:>7}{r['half']:>8}"
              f"{r['tail']:>10}{shown(r['tail_good'], r['tail']):>13}")
    a = table["all"]
    print(f"all rows of the files, held and after release: {a['readings'] + a['tail']} readings,"
          f" {shown(a['good'] + a['tail_good'], a['readings'] + a['tail'])} within 50 cents")


tables = {}
for condition in chosen:
    describe(condition)
    tables[condition] = measure(condition)
    print_table(tables[condition])
    print()

# The conditions side by side, as the README has them: share within +-50 cents of the readings
# while the key is held, and how many were at two or three times the note or half of it.
def cell(r):
    extra = [f"{r[k]} at {m}" for k, m in (("x2", "2×"), ("x3", "3×"), ("half", "½")) if r[k]]
    return ", ".join([f"{shown(r['good'], r['readings'], ' %')} of {r['readings']}"] + extra)


print("| Instrument | Notes | " + " | ".join(CONDITIONS[c][4] for c in chosen) + " |")
print("|---|---|" + "---|" * len(chosen))
for name in tables[chosen[0]]:
    label = f"**{name}**" if name == "all" else name
    print(f"| {label} | {tables[chosen[0]][name]['notes']} | "
          + " | ".join(cell(tables[c][name]) for c in chosen) + " |")
alls = [tables[c]["all"] for c in chosen]
print("| readings a second, all | | "
      + " | ".join(f"{a['readings'] / a['seconds']:.1f}" for a in alls) + " |")
print("| after release, all | | "
      + " | ".join(f"{shown(a['tail_good'], a['tail'], ' %')} of {a['tail']}" for a in alls) + " |")
print("| whole files, all | | " + " | ".join(
    f"{shown(a['good'] + a['tail_good'], a['readings'] + a['tail'], ' %')} of "
    f"{a['readings'] + a['tail']}" for a in alls) + " |")

if speech == "1":
    # Speech: each reading against aubio yin's estimate at the nearest 5.8 ms frame where yin
    # hears a voice (confidence above its default threshold), within +-50 cents.
    sentence = ("The quick brown fox jumps over the lazy dog, and then it rests a while in "
                "the warm afternoon sun before going home again.")
    voice = os.path.join(work, "speech22.wav")
    wav = os.path.join(work, "speech.wav")
    steps = [["espeak-ng", "-w", voice, sentence], [*SOX, voice, "-r", "44100", wav],
             ["aubiopitch", "-p", "yin", "-u", "Hz", "-i", wav]]
    print("\n== speech")
    for cmd in steps:
        print("   " + shlex.join(cmd))
    run(steps[0])
    run(steps[1])
    yin = []
    done = subprocess.run(steps[2], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"scan_readings: aubiopitch exited with code {done.returncode}:\n{done.stderr}")
    for line in done.stdout.splitlines():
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
    print(f"speech (espeak-ng, 44.1 kHz): {len(ours)} readings, {compared} where yin hears a voice;"
          f" {good} within 50 cents of yin, {far_below} more than a fifth below it")
PY
