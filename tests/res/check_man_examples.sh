#!/usr/bin/env bash
# Runs every example of both manual pages as written, in a scratch folder with the files they
# name, a private X server and a private sound server playing a tone. An example passes when it
# and every program it starts exit 0 and nothing is written on standard error. Examples that
# record (the meter, tovalisk-scan --live) are ended after a few seconds with SIGTERM, as a
# user ends them.
#
# Usage: check_man_examples.sh SOURCE_DIR MAN_DIR TOVALISK TOVALISK_SCAN
set -euo pipefail
source_dir=$1
man_dir=$2
tovalisk=$(realpath "$3")
scan=$(realpath "$4")
source "$source_dir/scripts/e2e-lib.sh"
trap e2e_cleanup EXIT

failures=0
fail() {
  echo "check_man_examples: FAIL: $*" >&2
  failures=$((failures + 1))
}

e2e_start_xvfb
e2e_start_pulse
e2e_play_tone 440 16000 600

# The files the examples name.
work=$E2E_DIR/work
mkdir -p "$work/takes/old"
sox -n -r 44100 -c 2 -b 16 "$work/take1.flac" synth 2 sine 440 sine 660 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/take1.wav" synth 2 sine 440 sine 660 vol 0.5
sox -n -r 48000 -c 1 -b 24 "$work/take2.flac" synth 1 sine 220 vol 0.5
sox -n -r 48000 -c 1 -b 16 "$work/takes/a take.flac" synth 1 sine 330 vol 0.5
sox -n -r 48000 -c 1 -b 16 "$work/takes/old/b.flac" synth 1 sine 550 vol 0.5

# The programs under their own names; each run records its process id and exit status, so
# that a recording can be ended and its own exit status judged inside a pipeline. Explicit
# standard input: a job started with & would otherwise read /dev/null.
bin=$E2E_DIR/bin
mkdir -p "$bin"
for pair in "tovalisk:$tovalisk" "tovalisk-scan:$scan"; do
  cat >"$bin/${pair%%:*}" <<WRAP
#!/usr/bin/env bash
"${pair#*:}" "\$@" <&0 &
echo \$! >>"$E2E_DIR/pids"
wait \$!
rc=\$?
echo "${pair%%:*} \$rc" >>"$E2E_DIR/statuses"
exit \$rc
WRAP
  chmod +x "$bin/${pair%%:*}"
done

# .EX ... .EE blocks, with roff's escapes undone; one example a line.
examples() {
  sed -n '/^\.EX$/,/^\.EE$/p' "$1" | grep -vxE '\.EX|\.EE' | sed -e 's/\\-/-/g' -e 's/\\\\/\\/g'
}

count=0
for page in "$man_dir/tovalisk.1" "$man_dir/tovalisk-scan.1"; do
  [ -f "$page" ] || { fail "no page $page"; continue; }
  while IFS= read -r example; do
    count=$((count + 1))
    : >"$E2E_DIR/pids"
    : >"$E2E_DIR/statuses"
    records=false
    case $example in *--live* | *"tovalisk "* | *" tovalisk") records=true ;; esac
    (cd "$work" && PATH=$bin:$PATH exec bash -c "$example") \
      >"$E2E_DIR/example.out" 2>"$E2E_DIR/example.err" &
    runner=$!
    if $records; then
      sleep 4
      while read -r pid; do kill -TERM "$pid" 2>/dev/null || true; done <"$E2E_DIR/pids"
    fi
    rc=0
    wait "$runner" || rc=$?
    [ "$rc" -eq 0 ] || fail "$(basename "$page"): '$example' exited with $rc"
    while read -r name status; do
      [ "$status" -eq 0 ] || fail "$(basename "$page"): '$example': $name exited with $status"
    done <"$E2E_DIR/statuses"
    [ -s "$E2E_DIR/statuses" ] || fail "$(basename "$page"): '$example' ran none of ours"
    if [ -s "$E2E_DIR/example.err" ]; then
      fail "$(basename "$page"): '$example' wrote on standard error: $(head -c 400 "$E2E_DIR/example.err")"
    fi
    echo "check_man_examples: ran '$example'" >&2
  done < <(examples "$page")
done
[ "$count" -ge 2 ] || fail "only $count examples found"

# What the examples left behind says they did their work.
[ "$(head -n1 "$work/take1.csv")" = "position,time_s,periods,span_samples,frequency_hz,level_db" ] ||
  fail "take1.csv has no header"
[ "$(grep -c '^file,' "$work/takes.csv")" = 1 ] || fail "takes.csv has not exactly one header"
for name in 'takes/a take.flac' takes/old/b.flac take2.flac; do
  grep -qF "$name," "$work/takes.csv" || fail "takes.csv has no rows of $name"
done
[ "$(sed -n 2p "$work/fork.csv" | cut -d, -f5 | cut -d. -f1)" = 440 ] ||
  fail "fork.csv does not read the 440 Hz tone: $(sed -n 2p "$work/fork.csv")"

[ "$failures" -eq 0 ] || exit 1
echo "check_man_examples: $count examples ran as written" >&2
