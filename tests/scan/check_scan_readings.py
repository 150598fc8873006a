#!/usr/bin/python3
"""Runs bench/scan_readings.sh on the first note of each instrument under every condition and
checks that what it prints is whole: each condition's invocations and table, the side-by-side
Markdown table and the speech line. The figures themselves are the benchmark's business; only
their shape and their sums are checked here.

Usage: check_scan_readings.py SCRIPT TOVALISK_SCAN CACHE_DIR
"""
import re
import subprocess
import sys

script, scan, cache = sys.argv[1:4]
CONDITIONS = ["clean", "reverb", "sends", "room"]
INSTRUMENTS = ["piano", "nylon guitar", "violin", "trumpet", "clarinet", "flute", "choir aahs"]

done = subprocess.run(["bash", script, "--notes", "1", "--cache", cache, scan],
                      capture_output=True, text=True)
out = done.stdout
problems = []
if done.returncode != 0:
    problems.append(f"exit code {done.returncode}")
if done.stderr.strip():
    problems.append(f"said on stderr:\n{done.stderr}")

SHARE = r"(\d{1,3}%|-)"
ROW = re.compile(r"^(?P<name>.+?)\s+(?P<notes>\d+)\s+(?P<readings>\d+)\s+" + SHARE +
                 r"\s+(?P<per_s>\d+\.\d)\s+(?P<x2>\d+)\s+(?P<x3>\d+)\s+(?P<half>\d+)"
                 r"\s+(?P<tail>\d+)\s+" + SHARE + r"$")

sections = re.split(r"^== ", out, flags=re.M)
by_name = {s.split(":", 1)[0].split()[0]: s for s in sections[1:]}
for condition in CONDITIONS:
    section = by_name.get(condition)
    if section is None:
        problems.append(f"no section for {condition}")
        continue
    lines = section.splitlines()
    synth = [l for l in lines if l.strip().startswith("fluidsynth ")]
    if len(synth) != 1 or "FluidR3_GM.sf2" not in synth[0] or " -F " not in synth[0]:
        problems.append(f"{condition}: no fluidsynth invocation: {synth}")
    switches = "-R 0 -C 0" if condition in ("clean", "room") else "-R 1 -C 1"
    if synth and switches not in synth[0]:
        problems.append(f"{condition}: fluidsynth without {switches}: {synth[0]}")
    sox = [l for l in lines if l.strip().startswith("sox ")]
    if (condition == "room") != bool(sox) or (sox and not sox[0].endswith("reverb 50")):
        problems.append(f"{condition}: sox invocation {sox}")
    if (condition == "sends") != ("CC 91 = 127, CC 93 = 127" in section):
        problems.append(f"{condition}: the sends are not as the condition says")
    rows = {}
    for line in lines:
        m = ROW.match(line)
        if m:
            rows[m["name"]] = {k: int(v) for k, v in m.groupdict().items()
                               if k not in ("name", "per_s")}
    if list(rows) != INSTRUMENTS + ["all"]:
        problems.append(f"{condition}: table rows {list(rows)}")
        continue
    for key in ("notes", "readings", "x2", "x3", "half", "tail"):
        total = sum(rows[n][key] for n in INSTRUMENTS)
        if rows["all"][key] != total:
            problems.append(f"{condition}: all {key} {rows['all'][key]}, rows add up to {total}")
    if rows["all"]["notes"] != len(INSTRUMENTS) or rows["all"]["readings"] == 0:
        problems.append(f"{condition}: one note each and some readings expected: {rows['all']}")
    if not re.search(r"^all rows of the files, held and after release: \d+ readings, "
                     + SHARE + " within 50 cents$", section, re.M):
        problems.append(f"{condition}: no line for the whole files")

table = [l for l in out.splitlines() if l.startswith("|")]
expected_rows = 2 + len(INSTRUMENTS) + 1 + 3
if len(table) != expected_rows:
    problems.append(f"side-by-side table has {len(table)} lines, not {expected_rows}")
for line in table:
    if line.count("|") != 2 + len(CONDITIONS) + 1:
        problems.append(f"side-by-side row with the wrong number of cells: {line}")
if table and table[0] != "| Instrument | Notes | clean | reverb and chorus | full sends | room |":
    problems.append(f"side-by-side heading: {table[0]}")

if not re.search(r"^speech \(espeak-ng, 44\.1 kHz\): \d+ readings, \d+ where yin hears a voice;"
                 r" \d+ within 50 cents of yin, \d+ more than a fifth below it$", out, re.M):
    problems.append("no speech line")

if problems:
    print(out)
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
print(out)
