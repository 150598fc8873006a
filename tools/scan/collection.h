#pragma once

// Several files on worker threads, each with a detector of its own, their rows written in the
// order the files were given, byte for byte as one thread would write them.

#include <cstddef>

#include "tools/scan/options.h"

// Files a worker may be ahead of the file being written out, per worker: finished results wait
// in memory, at most this many times the workers.
inline constexpr size_t kAheadPerWorker = 2;
// A file not yet at the head of the order holds at most this much of its rows in memory, then
// waits for its turn.
inline constexpr size_t kHeldBytes = 1 << 20;

// Workers for `files` files and `jobs` asked for: no more than the files, and few enough that
// their open files stay well inside the process's limit.
size_t Workers(size_t files, size_t jobs);

// Scans every file of `options`; rows go to standard output and everything else to the
// reporter. Returns at once after an output error (said by then). The exit code is the
// reporter's.
void ScanCollection(const ScanOptions& options);
