#!/usr/bin/env python3
"""Rows of a stream come as its sound comes: a writer to tovalisk-scan's standard input sends a
WAV header (length unknown) and two seconds of a tone, then waits for the first row on the tool's
standard output, a pipe, before it sends the rest and ends. A tool that held its rows back until
the end would never show one; the writer then gives up after a minute and the check fails.

Usage: check_stream_rows.py TOVALISK_SCAN [- | FIFO_DIR]
"""
import math
import os
import select
import struct
import subprocess
import sys
import tempfile


def tone(first, count):
    return b"".join(struct.pack("<h", round(16000 * math.sin(2 * math.pi * 440 * p / 48000)))
                    for p in range(first, first + count))


def main():
    scan = sys.argv[1]
    header = (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"fmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, 48000, 96000, 2, 16) + b"data" +
              struct.pack("<I", 0xFFFFFFFF))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for how in ("standard input", "named pipe"):
            if how == "standard input":
                proc = subprocess.Popen([scan, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                sink = proc.stdin
            else:
                fifo = os.path.join(work, "live.wav")
                os.mkfifo(fifo)
                proc = subprocess.Popen([scan, fifo], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                sink = open(fifo, "wb")
            sink.write(header + tone(0, 2 * 48000))
            sink.flush()
            # Read straight from the descriptor, as communicate() does after it.
            early = b""
            while early.count(b"\n") < 2:
                ready, _, _ = select.select([proc.stdout], [], [], 60)
                chunk = os.read(proc.stdout.fileno(), 65536) if ready else b""
                if not chunk:
                    break
                early += chunk
            sink.write(tone(2 * 48000, 48000))
            sink.close()
            proc.stdin = None
            rest, err = proc.communicate(timeout=60)
            rows = (early + rest).decode().splitlines()
            print(f"{how}: {len(rows) - 1} rows; the first before the writer went on: "
                  f"{early.decode().splitlines()[1:2]}", file=sys.stderr)
            if len(early.splitlines()) < 2:
                failures.append(f"{how}: no row came while the sound was still coming")
            if proc.returncode != 0 or err:
                failures.append(f"{how}: exit {proc.returncode}, stderr {err.decode()!r}")
            if not all(",440.000000," in r for r in rows[1:]) or len(rows) < 40:
                failures.append(f"{how}: not the tone's rows: {rows[:3]}")
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


main()
