#!/usr/bin/env bash
# tovalisk-scan.exe under Wine against the Linux build of tovalisk-scan:
#   wine_scan.sh path/to/tovalisk-scan.exe path/to/tovalisk-scan
# - a table of files (WAV, FLAC, Ogg Vorbis and Opus, MP3, M4A; 44.1 and 48 kHz, mono and
#   stereo; 30 s at 22.05 and at 96 kHz) gives the same rows. Where every sample reaches the
#   detector through integer or exactly rounded steps the rows must be byte for byte alike.
#   Conversion from other rates and Opus decoding compute with sin, exp, log and pow, whose last
#   bits differ between glibc and Windows' C runtime; a converted sample can then round to the
#   other 16-bit step. Such files may have rows that differ by that one step: the same number of
#   rows, at most 1% of them different, positions and spans at most a sample apart, levels at
#   most 0.005 dB apart (one step at -60 dB is 0.0087 dB peak to peak, at -10 dB 0.0004 dB).
#   Which files came out byte for byte alike, and how far the others are, is printed.
# - several files with --jobs 2 and a bad file and a folder among them: the same rows, a line
#   for each of the two, exit code 2;
# - standard input from a pipe; a file name and a --files-from list named in Greek, Cyrillic
#   and CJK characters;
# - a reader that goes away (| head): the run ends without a word, exit code 0 (six tries, with
#   one and with two files at a time), or 2 when a file had failed before;
# - on a console (Wine's, on a pseudo-terminal): a progress line as wide as the console allows;
# - --live --seconds 3 with a private PulseAudio playing 440 Hz: rows of 440 +- 1 Hz; --live
#   ended by Ctrl+C (Wine turns SIGINT into the console's Ctrl+C): exit code 0, the rows whole;
#   no input device: one line, exit code 2.
# - --list-devices: what Wine's winmm reports, the default marked; --device picks it by number.
set -euo pipefail

exe=$(realpath "${1:?usage: wine_scan.sh tovalisk-scan.exe tovalisk-scan}")
linux_exe=$(realpath "${2:?usage: wine_scan.sh tovalisk-scan.exe tovalisk-scan}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/e2e-lib.sh"
trap e2e_cleanup EXIT
[ -f "$exe" ] || e2e_fail "no $exe: build the Windows build first"
command -v ffmpeg >/dev/null || e2e_fail "ffmpeg is missing (scripts/install-deps installs it)"
failures=0

files=$E2E_DIR/files
mkdir -p "$files"
# Two glides with a high tone each, left and right, so that the rows are not all alike; mono
# files take their mean.
glide() { # rate seconds
  echo "aevalsrc=0.4*sin(2*PI*(100*t+15*t*t))+0.05*sin(2*PI*3000*t)|0.3*sin(2*PI*(330*t+5*t*t))+0.02*sin(2*PI*5000*t):s=$1:d=$2"
}
# name  rate  seconds  exact|rounding  ffmpeg output options
table=(
  "s16-48k-mono.wav     48000  3 exact    -ac 1 -c:a pcm_s16le"
  "f32-48k-stereo.wav   48000  3 exact    -c:a pcm_f32le"
  "s16-44k-stereo.wav   44100  3 rounding -c:a pcm_s16le"
  "s16-48k-stereo.flac  48000  3 exact    -sample_fmt s16"
  "s24-44k-mono.flac    44100  3 rounding -ac 1 -sample_fmt s32 -bits_per_raw_sample 24"
  "48k-mono.ogg         48000  3 exact    -ac 1 -c:a libvorbis"
  "44k-stereo.ogg       44100  3 rounding -c:a libvorbis"
  "48k-stereo.opus      48000  3 rounding -c:a libopus"
  "48k-mono.mp3         48000  3 exact    -ac 1 -c:a libmp3lame -b:a 64k"
  "44k-stereo.mp3       44100  3 rounding -c:a libmp3lame -b:a 128k"
  "48k-mono.m4a         48000  3 exact    -ac 1 -c:a aac"
  "44k-stereo.m4a       44100  3 rounding -c:a aac"
  "s16-22k-stereo.wav   22050 30 rounding -c:a pcm_s16le"
  "s32-96k-stereo.flac  96000 30 rounding -sample_fmt s32"
)
names=()
exact=()
for row in "${table[@]}"; do
  read -r name rate seconds kind options <<<"$row"
  # shellcheck disable=SC2086 # the options are words
  ffmpeg -nostdin -v error -f lavfi -i "$(glide "$rate" "$seconds")" $options -y "$files/$name" ||
    e2e_fail "ffmpeg could not make $name"
  names+=("$name")
  [ "$kind" = rounding ] || exact+=("$name")
done

e2e_wine_env
unset DISPLAY
# Wine hands the command line to the program in the locale's character set.
export LC_ALL=C.UTF-8
# Both run in the files' folder and are given bare names: Wine then needs no path translation.
# Wine's own lines on stderr (none with WINEDEBUG=-all) would show in the diffs.
on_linux() { (cd "$files" && "$linux_exe" "$@"); }
on_windows() { (cd "$files" && wine "$exe" "$@"); }

# Compares two outputs of --with-file rows: byte for byte for the files named after `--`,
# within one 16-bit step for the rest.
compare_rows() { # linux-rows windows-rows exact-names...
  python3 - "$@" <<'PY'
import csv, sys
linux_file, windows_file, exact = sys.argv[1], sys.argv[2], set(sys.argv[3:])

def rows(path):
    by_file = {}
    with open(path, newline="", encoding="utf-8") as f:
        lines = f.read().split("\n")
    header = lines[0]
    for line in lines[1:]:
        if line:
            name = next(csv.reader([line]))[0]
            by_file.setdefault(name, []).append(line)
    return header, by_file

lh, linux = rows(linux_file)
wh, windows = rows(windows_file)
bad = 0
if lh != wh:
    print(f"FAIL: headers {lh!r} and {wh!r}", file=sys.stderr)
    bad += 1
alike, close = [], []
for name in linux.keys() | windows.keys():
    a, b = linux.get(name, []), windows.get(name, [])
    if a == b:
        alike.append(f"{name} ({len(a)} rows)")
        continue
    if name in exact or len(a) != len(b) or not a:
        print(f"FAIL: {name}: {len(a)} and {len(b)} rows, not byte for byte alike", file=sys.stderr)
        bad += 1
        continue
    differing = [(x, y) for x, y in zip(a, b) if x != y]
    worst = [0, 0, 0.0]  # position, span, level
    for x, y in differing:
        fx = next(csv.reader([x]))
        fy = next(csv.reader([y]))
        worst[0] = max(worst[0], abs(int(fx[1]) - int(fy[1])))
        worst[1] = max(worst[1], abs(int(fx[4]) - int(fy[4])))
        worst[2] = max(worst[2], abs(float(fx[6]) - float(fy[6])))
    summary = (f"{name}: {len(differing)} of {len(a)} rows differ, positions up to {worst[0]}, "
               f"spans up to {worst[1]} samples, levels up to {worst[2]:.6f} dB apart")
    if len(differing) * 100 > len(a) or worst[0] > 1 or worst[1] > 1 or worst[2] > 0.005:
        print("FAIL: " + summary, file=sys.stderr)
        bad += 1
    else:
        close.append(summary)
print("e2e: rows byte for byte alike: " + (", ".join(sorted(alike)) or "none"), file=sys.stderr)
for line in close:
    print("e2e: within one 16-bit step: " + line, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

# The first run makes the Wine prefix, and says so on stderr.
version=$(on_windows --version 2>/dev/null | tr -d '\r')
e2e_log "$version"
expect "--version names the decoder and the converter" grep -q "^tovalisk-scan .*(FFmpeg libavcodec .*, libsoxr" <<<"$version"

# The table, in one run each.
on_linux --with-file "${names[@]}" >"$E2E_DIR/table.linux" || e2e_fail "the Linux build failed"
on_windows --with-file "${names[@]}" >"$E2E_DIR/table.windows" 2>"$E2E_DIR/table.err" ||
  e2e_fail "the Windows build failed: $(cat "$E2E_DIR/table.err")"
expect "the table: nothing on stderr" [ ! -s "$E2E_DIR/table.err" ]
expect "the table: the same rows as the Linux build" \
  compare_rows "$E2E_DIR/table.linux" "$E2E_DIR/table.windows" "${exact[@]}"

# Two at a time, a damaged file and a folder among them.
echo "not a sound file" >"$files/bad.wav"
mkdir -p "$files/folder.flac"
jobs=(s16-48k-mono.wav bad.wav s16-48k-stereo.flac folder.flac 48k-mono.mp3)
set +e
on_linux --jobs 2 "${jobs[@]}" >"$E2E_DIR/jobs.linux" 2>"$E2E_DIR/jobs.linux.err"
on_windows --jobs 2 "${jobs[@]}" >"$E2E_DIR/jobs.windows" 2>"$E2E_DIR/jobs.windows.err"
jobs_code=$?
set -e
expect "--jobs 2 with a bad file: exit code 2" [ "$jobs_code" = 2 ]
expect "--jobs 2: the same rows in the same order" cmp "$E2E_DIR/jobs.linux" "$E2E_DIR/jobs.windows"
expect "--jobs 2: the same two lines on stderr" \
  cmp "$E2E_DIR/jobs.linux.err" <(tr -d '\r' <"$E2E_DIR/jobs.windows.err")
e2e_log "--jobs 2: $(tr -d '\r' <"$E2E_DIR/jobs.windows.err" | tr '\n' '|')"

# Standard input from a pipe, in binary mode: FLAC's bytes include CR LF pairs.
cat "$files/s16-48k-stereo.flac" | on_linux - >"$E2E_DIR/stdin.linux"
cat "$files/s16-48k-stereo.flac" | on_windows - >"$E2E_DIR/stdin.windows" ||
  e2e_fail "standard input: the Windows build failed"
expect "standard input: the same rows" cmp "$E2E_DIR/stdin.linux" "$E2E_DIR/stdin.windows"
expect "standard input: rows at all" [ "$(wc -l <"$E2E_DIR/stdin.windows")" -gt 10 ]

# Names beyond any code page, given on the command line and in a --files-from list.
unicode="Γλισάντο-глиссандо-滑音.mp3"
cp "$files/48k-mono.mp3" "$files/$unicode"
printf '%s\n' "$unicode" >"$files/список.txt"
on_linux "$unicode" --files-from список.txt >"$E2E_DIR/unicode.linux"
on_windows "$unicode" --files-from список.txt >"$E2E_DIR/unicode.windows" 2>"$E2E_DIR/unicode.err" ||
  e2e_fail "a non-ASCII name: the Windows build failed: $(cat "$E2E_DIR/unicode.err")"
expect "a non-ASCII name: the same rows, the name in UTF-8" \
  cmp "$E2E_DIR/unicode.linux" "$E2E_DIR/unicode.windows"
expect "a non-ASCII name: rows that name it" grep -q "^$unicode,2" "$E2E_DIR/unicode.windows"

# A reader that takes one line and goes: ten minutes of rows are far more than a pipe holds.
# The end comes while decoding threads are busy, at a moment that differs from run to run, so
# it is tried several times, alone and with a second long file on a second thread.
ffmpeg -nostdin -v error -f lavfi -i "sine=f=440:r=48000:d=600" -ac 1 -y "$files/long.flac"
ffmpeg -nostdin -v error -f lavfi -i "sine=f=330:r=44100:d=600" -ac 2 -c:a libmp3lame -y "$files/long.mp3"
gone_codes=""
: >"$E2E_DIR/gone.err"
for run in 1 2 3 4 5 6; do
  if [ $((run % 2)) = 1 ]; then args=(long.flac); else args=(long.mp3 long.flac --jobs 2); fi
  set +e
  on_windows "${args[@]}" 2>>"$E2E_DIR/gone.err" | head -1 >/dev/null
  gone_codes+="${PIPESTATUS[0]} "
  set -e
done
e2e_log "the reader gone: exit codes $gone_codes; stderr: $(tr -d '\r' <"$E2E_DIR/gone.err" | tr '\n' '|')"
expect "the reader gone: exit code 0 every time" [ "$gone_codes" = "0 0 0 0 0 0 " ]
expect "the reader gone: nothing on stderr" [ ! -s "$E2E_DIR/gone.err" ]
# A file that failed before the reader went keeps its line and the exit code it gave.
set +e
on_windows bad.wav long.flac 2>"$E2E_DIR/gone-bad.err" | head -1 >/dev/null
gone_code=${PIPESTATUS[0]}
set -e
expect "the reader gone after a bad file: exit code 2" [ "$gone_code" = 2 ]
expect "the reader gone after a bad file: its line alone on stderr" \
  [ "$(tr -d '\r' <"$E2E_DIR/gone-bad.err")" = "tovalisk-scan: bad.wav: not a sound or video file FFmpeg can read (unknown format)" ]

# On a console: Wine makes one of a terminal, here a 50-column pseudo-terminal from script(1).
# The progress line must show and fit in 49 columns, read through GetConsoleScreenBufferInfo.
(cd "$files" && script -qec "stty cols 50; wine '$exe' long.flac s16-48k-mono.wav >'$E2E_DIR/console.csv'" \
  "$E2E_DIR/console.log" >/dev/null </dev/null 2>&1) ||
  e2e_fail "on a console: the Windows build failed: $(cat "$E2E_DIR/console.log")"
progress_fits() {
  python3 - "$E2E_DIR/console.log" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
lines = [p.strip("\n") for p in re.split(r"[\r\n]", text) if p.startswith("tovalisk-scan: ")]
widest = max((len(line) for line in lines), default=0)
print(f"e2e: {len(lines)} progress lines, the widest {widest} columns: {lines[-1:]}", file=sys.stderr)
sys.exit(0 if lines and widest <= 49 and any("elapsed" in line for line in lines) else 1)
PY
}
(cd "$files" && "$linux_exe" long.flac s16-48k-mono.wav) >"$E2E_DIR/console.linux"
expect "on a console: a progress line that fits 50 columns" progress_fits
expect "on a console: the same rows to a file" cmp "$E2E_DIR/console.linux" "$E2E_DIR/console.csv"

# The live input, through Wine's winmm from the private sound server.
e2e_with_tone
set +e
on_windows --live --seconds 3 >"$E2E_DIR/live.csv" 2>"$E2E_DIR/live.err"
live_code=$?
set -e
e2e_log "--live --seconds 3: $(wc -l <"$E2E_DIR/live.csv") lines; stderr: $(cat "$E2E_DIR/live.err")"
expect "--live: exit code 0" [ "$live_code" = 0 ]
expect "--live: the header with utc" \
  [ "$(head -1 "$E2E_DIR/live.csv")" = "position,time_s,periods,span_samples,frequency_hz,level_db,utc" ]
# Rows come every ~55 ms; Wine starts the device late and the first may be missed. A row off
# 440 Hz is a gap in the sound on its way through Wine on a busy machine: one in ten may be.
live_rows() { # file seconds
  python3 - "$1" "$2" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().split("\n")[1:]
rows = [line.split(",") for line in lines if line]
whole = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
broken = [r for r in rows if len(r) != 7 or not whole.match(r[6])]
rows = [r for r in rows if r not in broken]
seconds = float(sys.argv[2])
off = [r for r in rows if abs(float(r[4]) - 440.0) > 1.0]
late = [r for r in rows if seconds and float(r[1]) >= seconds]
print(f"e2e: {len(rows)} rows, {len(off)} off 440 +- 1 Hz, {len(late)} past {seconds} s, "
      f"{len(broken)} not whole", file=sys.stderr)
sys.exit(0 if len(rows) >= 20 and len(off) * 10 <= len(rows) and not late and not broken else 1)
PY
}
expect "--live --seconds 3: rows of 440 +- 1 Hz, none past 3 s" live_rows "$E2E_DIR/live.csv" 3

# The inputs as Wine's winmm reports them: one a line, a number and a name, the default marked;
# the marked one picks the same input as no --device at all.
on_windows --list-devices >"$E2E_DIR/devices.txt" 2>"$E2E_DIR/devices.err"
e2e_log "--list-devices: $(cat "$E2E_DIR/devices.txt")"
expect "--list-devices: nothing on stderr" [ ! -s "$E2E_DIR/devices.err" ]
expect "--list-devices: every line a number and a name" \
  python3 -c 'import re, sys
lines = open(sys.argv[1]).read().splitlines()
sys.exit(0 if lines and all(re.fullmatch(r"[* ] +\d+  \S.*", l) for l in lines) else 1)' \
  "$E2E_DIR/devices.txt"
expect "--list-devices: exactly one default" [ "$(grep -c '^\*' "$E2E_DIR/devices.txt")" = 1 ]
marked=$(sed -n 's/^\* *\([0-9]*\)  .*/\1/p' "$E2E_DIR/devices.txt")
set +e
on_windows --live --seconds 2 --device "$marked" >"$E2E_DIR/marked.csv" 2>"$E2E_DIR/marked.err"
marked_code=$?
set -e
expect "--live --device (the default's number): exit code 0" [ "$marked_code" = 0 ]
expect "--live --device (the default's number): rows of 440 +- 1 Hz" \
  live_rows "$E2E_DIR/marked.csv" 2

(cd "$files" && exec wine "$exe" --live) >"$E2E_DIR/ctrl-c.csv" 2>"$E2E_DIR/ctrl-c.err" &
live_pid=$!
e2e_track $live_pid
sleep 4
kill -INT $live_pid
e2e_wait_exit $live_pid 15 || e2e_fail "--live did not end on Ctrl+C"
expect "--live ended by Ctrl+C: exit code 0" [ "$E2E_EXIT_CODE" = 0 ]
expect "--live ended by Ctrl+C: rows of 440 +- 1 Hz, each whole" live_rows "$E2E_DIR/ctrl-c.csv" 0
expect "--live ended by Ctrl+C: nothing on stderr" [ ! -s "$E2E_DIR/ctrl-c.err" ]

# No sound server: Wine finds no input device. Its sound drivers say why on the Unix side's
# stderr; cmd gives the program's own a file of its own.
export PULSE_SERVER=unix:$E2E_DIR/no-such-server
cp "$exe" "$files/tovalisk-scan.exe"
set +e
(cd "$files" && wine cmd /c "tovalisk-scan.exe --live --seconds 1 >none.csv 2>none.err") \
  >>"$E2E_DIR/wine.log" 2>&1
none_code=$?
set -e
mv "$files/none.csv" "$files/none.err" "$E2E_DIR/"
expect "no input device: exit code 2" [ "$none_code" = 2 ]
expect "no input device: one line on stderr" \
  [ "$(tr -d '\r' <"$E2E_DIR/none.err")" = "tovalisk-scan: no sound input device" ]
expect "no input device: no rows" [ ! -s "$E2E_DIR/none.csv" ]

[ "$failures" -eq 0 ] || e2e_fail "$failures check(s) failed"
e2e_log "all checks passed"
