#!/usr/bin/env bash
# Times two builds of tovalisk-scan against each other on the bench's ten minutes of a gliding
# tone at 44.1 kHz stereo, as WAV, FLAC, MP3, Ogg Vorbis and AAC in M4A: the builds take turns,
# every run writes its rows to /dev/null, and the medians of the wall-clock and CPU times are
# compared. The rows of the two builds are compared too (md5 of the output).
#
# Usage: bench/scan_vs_build.sh OLD_TOVALISK_SCAN NEW_TOVALISK_SCAN [RUNS]
#   e.g. an older build from `git worktree add /tmp/old-scan <commit>` and a build there.
set -euo pipefail
source "$(dirname "$0")/bench_files.sh"

if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_TOVALISK_SCAN NEW_TOVALISK_SCAN [RUNS]" >&2
  exit 2
fi
old=$1
new=$2
runs=${3:-9}
for tool in "$old" "$new" sox ffmpeg /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "scan_vs_build: $tool not found" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_cd_files "$work"
files=(cd.wav cd.flac cd.mp3 cd.ogg cd.m4a)

# Comparing the rows also warms the page cache and the binaries for the timed runs.
for f in "${files[@]}"; do
  a=$("$old" "$work/$f" | md5sum | cut -d' ' -f1)
  b=$("$new" "$work/$f" | md5sum | cut -d' ' -f1)
  echo "$f: rows $([ "$a" = "$b" ] && echo identical || echo DIFFER) ($a, $b)"
done

/usr/bin/python3 - "$runs" "$old" "$new" "${files[@]/#/$work/}" <<'PY'
import resource
import statistics
import subprocess
import sys
import time

runs = int(sys.argv[1])
builds = {"old": sys.argv[2], "new": sys.argv[3]}
for path in sys.argv[4:]:
    wall = {name: [] for name in builds}
    cpu = {name: [] for name in builds}
    for _ in range(runs):
        for name, tool in builds.items():
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([tool, path], stdout=subprocess.DEVNULL, check=True)
            wall[name].append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    print(f"\n{path.rsplit('/', 1)[-1]}, medians of {runs} alternating runs:")
    print(f"{'build':8} {'wall s':>8} {'cpu s':>8}")
    for name in builds:
        print(f"{name:8} {statistics.median(wall[name]):8.3f} {statistics.median(cpu[name]):8.3f}")
    change = statistics.median(wall["new"]) / statistics.median(wall["old"]) - 1
    print(f"new against old: {change * 100:+.1f} % wall clock")
PY
