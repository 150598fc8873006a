#!/usr/bin/env bash
# Resident memory of tovalisk-scan over long inputs, sampled from /proc while it runs:
#  - 3 hours of 44.1 kHz stereo MP3 (the bench's 10 minutes joined 18 times, decoded, mixed and
#    converted), next to the 10 minutes themselves, and 3 hours of 48 kHz mono WAV;
#  - an endless FLAC stream from a pipe at the speed of sound (`ffmpeg -re ... -f flac - |
#    tovalisk-scan -`), its rows on a terminal (a pseudo-terminal here) so that each is written
#    as it comes: the table shows how far the rows have got while the sound goes on.
# Prints figures; sets no limit.
#
# Usage: bench/scan_memory.sh [TOVALISK_SCAN] [STREAM_SECONDS] [INTERVAL]
#   TOVALISK_SCAN   default build/release/tovalisk-scan
#   STREAM_SECONDS  how long the stream runs (default 600)
#   INTERVAL        seconds between samples of the stream (default 30)
set -euo pipefail

scan=$(realpath "${1:-build/release/tovalisk-scan}")
seconds=${2:-600}
interval=${3:-30}
for tool in "$scan" sox ffmpeg /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "scan_memory: $tool not found" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bench's gliding tone, 100 Hz up to 1 kHz every 20 s.
sox -n -r 44100 -c 2 -b 16 "$work/cd.wav" synth 20 sine 100:1000 gain -6 repeat 29
ffmpeg -nostdin -v error -i "$work/cd.wav" -c:a libmp3lame -b:a 192k "$work/10min.mp3"
rm -f "$work/cd.wav"
for _ in $(seq 18); do echo "file '$work/10min.mp3'"; done >"$work/list.txt"
ffmpeg -nostdin -v error -f concat -safe 0 -i "$work/list.txt" -c copy "$work/3h.mp3"
sox -n -r 48000 -c 1 -b 16 "$work/3h.wav" synth 20 sine 100:1000 gain -6 repeat 539

/usr/bin/python3 - "$scan" "$seconds" "$interval" "$work" <<'PY'
import os
import pty
import subprocess
import sys
import threading
import time

scan, seconds, interval, work = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def file_run(path):
    """Samples VmRSS every 0.1 s; returns (seconds, samples, peak KiB, rows)."""
    with open(os.path.join(work, "rows.csv"), "w") as rows:
        start = time.monotonic()
        child = subprocess.Popen([scan, path], stdout=rows, stderr=subprocess.DEVNULL)
        samples = []
        while True:
            done, status, usage = os.wait4(child.pid, os.WNOHANG)
            if done:
                break
            kib = rss_kib(child.pid)
            if kib is not None:
                samples.append((time.monotonic() - start, kib))
            time.sleep(0.1)
    with open(os.path.join(work, "rows.csv")) as rows:
        count = sum(1 for _ in rows) - 1
    return time.monotonic() - start, samples, usage.ru_maxrss, count, status


print("Files: resident memory (VmRSS, KiB) at each tenth of the run, and the peak (ru_maxrss)")
print(f"{'file':<28}{'s':>7}{'rows':>9}  {'RSS at 10%, 20%, ... 100% of the run':<60}{'peak':>8}")
for name in ["10min.mp3", "3h.mp3", "3h.wav"]:
    took, samples, peak, count, status = file_run(os.path.join(work, name))
    tenths = []
    for k in range(1, 11):
        at = took * k / 10
        before = [kib for t, kib in samples if t <= at]
        tenths.append(str(before[-1]) if before else "-")
    print(f"{name:<28}{took:>7.1f}{count:>9}  {' '.join(tenths):<60}{peak:>8}"
          + ("" if status == 0 else f"  exit {os.waitstatus_to_exitcode(status)}"))

print(f"\nStream: {seconds} s of 44.1 kHz stereo FLAC at the speed of sound through a pipe,"
      f" sampled every {interval:g} s")
source = subprocess.Popen(
    ["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
     "aevalsrc=0.5*sin(2*PI*(100*t+22.5*mod(t\\,20)^2)):s=44100", "-ac", "2",
     "-t", str(seconds), "-f", "flac", "-"], stdout=subprocess.PIPE)
master, slave = pty.openpty()
start = time.monotonic()
child = subprocess.Popen([scan, "-"], stdin=source.stdout, stdout=slave,
                         stderr=subprocess.DEVNULL)
source.stdout.close()
os.close(slave)
state = {"rows": 0, "last": "-"}


def read_rows():
    pending = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            return
        if not chunk:
            return
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            fields = line.strip().split(b",")
            if len(fields) >= 2 and fields[0].isdigit():
                state["rows"] += 1
                state["last"] = fields[1].decode()


reader = threading.Thread(target=read_rows, daemon=True)
reader.start()
print(f"{'elapsed s':>10}{'rows':>8}{'last row at s':>15}{'RSS KiB':>10}")
next_sample = interval
while True:
    done, status, usage = os.wait4(child.pid, os.WNOHANG)
    if done:
        break
    if time.monotonic() - start >= next_sample:
        print(f"{next_sample:>10.0f}{state['rows']:>8}{state['last']:>15}"
              f"{rss_kib(child.pid) or 0:>10}", flush=True)
        next_sample += interval
    time.sleep(0.05)
source.wait()
reader.join(timeout=5)
print(f"end {time.monotonic() - start:>6.1f}{state['rows']:>8}{state['last']:>15}"
      f"{'':>10}  peak {usage.ru_maxrss} KiB, exit {os.waitstatus_to_exitcode(status)}")
PY
