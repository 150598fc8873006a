#!/usr/bin/env bash
# Costs of `tovalisk-scan --live` over a long run on a private sound server with a 440 Hz tone
# at the default input, its rows going through a pipe: CPU use of one core (user + system) and
# resident memory, sampled from /proc every INTERVAL seconds. Prints figures; sets no limit.
#
# Usage: bench/scan_live_cost.sh [PROGRAM] [SECONDS] [INTERVAL]
#   PROGRAM  default build/release/tovalisk-scan;  SECONDS  default 600;  INTERVAL  default 30
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-build/release/tovalisk-scan}")
seconds=${2:-600}
interval=${3:-30}
source "$here/../scripts/e2e-lib.sh"
trap e2e_cleanup EXIT

e2e_start_pulse
tone=$E2E_DIR/tone.wav
/usr/bin/python3 "$here/../scripts/e2e_tone.py" "$tone" 440 16000 $((seconds + 30))
e2e_play_file "$tone"

rows=$E2E_DIR/rows.csv
"$program" --live --seconds "$seconds" > >(cat >"$rows") 2>"$E2E_DIR/stderr.txt" &
pid=$!
e2e_track $pid
ticks=$(getconf CLK_TCK)

# utime + stime in clock ticks, and VmRSS in KiB.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

sleep 2
start_ticks=$(cpu_ticks "$pid")
start_ns=$(date +%s%N)
printf '%8s %10s %10s\n' elapsed_s cpu_pct rss_kib
last_ticks=$start_ticks
last_ns=$start_ns
while kill -0 "$pid" 2>/dev/null; do
  sleep "$interval"
  kill -0 "$pid" 2>/dev/null || break
  now_ticks=$(cpu_ticks "$pid") now_ns=$(date +%s%N) rss=$(rss_kib "$pid") || break
  awk -v t="$((now_ticks - last_ticks))" -v ns="$((now_ns - last_ns))" -v hz="$ticks" \
      -v e="$(((now_ns - start_ns) / 1000000000))" -v rss="$rss" \
      'BEGIN { printf "%8d %10.2f %10d\n", e, 100 * t / hz / (ns / 1e9), rss }'
  last_ticks=$now_ticks
  last_ns=$now_ns
  peak_rss=$(( rss > ${peak_rss:-0} ? rss : ${peak_rss:-0} ))
done
awk -v t="$((last_ticks - start_ticks))" -v ns="$((last_ns - start_ns))" -v hz="$ticks" \
    -v peak="${peak_rss:-0}" \
    'BEGIN { printf "over %.0f s: %.2f %% of one core on average; peak resident memory %d KiB\n",
             ns / 1e9, 100 * t / hz / (ns / 1e9), peak }'

wait "$pid" && rc=0 || rc=$?
end_ns=$(date +%s%N)
echo "exit code $rc; $(($(wc -l <"$rows") - 1)) rows; stderr: $(wc -l <"$E2E_DIR/stderr.txt") lines"
awk -F, 'NR > 1 && ($5 < 439 || $5 > 441) { off++ } END { printf "rows outside 440 +- 1 Hz: %d\n", off }' "$rows"
