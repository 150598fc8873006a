#!/usr/bin/env bash
# The Windows build's decoding libraries against Debian's: one table of files, decoded and
# converted to 48 kHz by the cross-built decode_probe.exe under Wine and by the Linux build of
# the same program. Both must pick the same decoder and give the same rate, channels and
# numbers of decoded and converted frames, and samples that differ by rounding at most: the
# C libraries' sin, cos, exp, log and pow differ in their last bits between glibc and MinGW
# (and Wine), and the decoders and soxr build tables with them. Which files come out bit for bit
# alike is printed. The Windows libraries must be LGPL only.
#   wine_decode.sh path/to/decode_probe.exe path/to/decode_probe
set -euo pipefail

exe=$(realpath "${1:?usage: wine_decode.sh decode_probe.exe decode_probe}")
native=$(realpath "${2:?usage: wine_decode.sh decode_probe.exe decode_probe}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/e2e-lib.sh"
trap e2e_cleanup EXIT
[ -f "$exe" ] || e2e_fail "no $exe: build the Windows build first"
command -v ffmpeg >/dev/null || e2e_fail "ffmpeg is missing (scripts/install-deps installs it)"

files=$E2E_DIR/files
mkdir -p "$files"
# Two seconds of two tones, left and right, at a rate; mono files take their mean.
tone() { # rate
  echo "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*1000*t):s=$1:d=2"
}
# name  rate  ffmpeg output options
table=(
  "s16-44k-mono.wav      44100 -ac 1 -c:a pcm_s16le"
  "f32-48k-stereo.wav    48000 -c:a pcm_f32le"
  "adpcm-44k-stereo.wav  44100 -c:a adpcm_ms"
  "s24-44k-stereo.aiff   44100 -c:a pcm_s24be"
  "s16-48k-mono.flac     48000 -ac 1 -sample_fmt s16"
  "s24-44k-stereo.flac   44100 -sample_fmt s32 -bits_per_raw_sample 24"
  "44k-stereo.mp3        44100 -c:a libmp3lame -b:a 128k"
  "48k-mono.mp3          48000 -ac 1 -c:a libmp3lame -b:a 64k"
  "44k-stereo.ogg        44100 -c:a libvorbis"
  "48k-stereo.opus       48000 -c:a libopus"
  "44k-stereo.m4a        44100 -c:a aac"
  "48k-mono.m4a          48000 -ac 1 -c:a aac"
  "alac-44k-stereo.m4a   44100 -c:a alac"
  "flac-48k-stereo.mkv   48000 -c:a flac"
  "vorbis-48k-stereo.webm 48000 -c:a libvorbis"
  "wmav2-44k-stereo.wma  44100 -c:a wmav2"
  "wmav1-44k-mono.wma    44100 -ac 1 -c:a wmav1"
)
names=()
for row in "${table[@]}"; do
  read -r name rate options <<<"$row"
  # shellcheck disable=SC2086 # the options are words
  ffmpeg -nostdin -v error -f lavfi -i "$(tone "$rate")" $options -y "$files/$name" ||
    e2e_fail "ffmpeg could not make $name"
  names+=("$name")
done

# Both run in the files' folder and are given bare names: Wine then needs no path translation.
mkdir -p "$E2E_DIR/linux" "$E2E_DIR/windows"
(cd "$files" && "$native" --dump "$E2E_DIR/linux" "${names[@]}") >"$E2E_DIR/linux.out" ||
  e2e_fail "the Linux build failed"
e2e_wine_env
unset DISPLAY
(cd "$files" && wine "$exe" --dump "$E2E_DIR/windows" "${names[@]}") | tr -d '\r' >"$E2E_DIR/windows.out" ||
  e2e_fail "the Windows build failed: $(cat "$E2E_DIR/windows.out")"
cat "$E2E_DIR/windows.out"

failures=0
lgpl="LGPL version 2.1 or later"
expect "the Windows libraries are LGPL only" [ "$(head -1 "$E2E_DIR/windows.out")" = \
  "licences: avformat $lgpl, avcodec $lgpl, avutil $lgpl, swresample $lgpl" ]
# The lines without their checksums (fields 10 and 13).
shape() { tail -n +2 "$1" | awk '{$10 = ""; $13 = ""; print}'; }
if ! diff <(shape "$E2E_DIR/linux.out") <(shape "$E2E_DIR/windows.out") >&2; then
  e2e_log "FAIL: Linux (<) and Windows (>) decode to different shapes"
  failures=$((failures + 1))
fi
# At most 2^-20 of full scale apart (-120 dB): rounding, not a different decoding.
python3 - "$E2E_DIR/linux" "$E2E_DIR/windows" "${names[@]}" <<'PY' || failures=$((failures + 1))
import array, sys
linux, windows, names = sys.argv[1], sys.argv[2], sys.argv[3:]
bad, alike, close = 0, [], []
for name in names:
    for kind in ("decoded", "converted"):
        a, b = array.array("f"), array.array("f")
        for arr, d in ((a, linux), (b, windows)):
            with open(f"{d}/{name}.{kind}", "rb") as f:
                arr.frombytes(f.read())
        if len(a) != len(b) or not a:
            print(f"FAIL: {name} {kind}: {len(a)} and {len(b)} samples", file=sys.stderr)
            bad += 1
            continue
        worst = max(abs(x - y) for x, y in zip(a, b))
        if worst > 2.0 ** -20:
            print(f"FAIL: {name} {kind}: samples up to {worst:.3g} apart", file=sys.stderr)
            bad += 1
        elif worst == 0:
            alike.append(f"{name} {kind}")
        else:
            close.append(f"{name} {kind} ({worst:.2g})")
print("e2e: bit for bit alike: " + (", ".join(alike) or "none"), file=sys.stderr)
print("e2e: within rounding (largest difference): " + (", ".join(close) or "none"), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
[ "$failures" -eq 0 ] || e2e_fail "$failures check(s) failed"
e2e_log "ok: ${#names[@]} files decode and convert alike"
