#pragma once

// tovalisk-scan's command line: one table of options, from which both the parser and --help
// (and so the manual page) are made.

#include <cstdint>
#include <string>
#include <vector>

#include "core/tool_state.h"

inline constexpr double kDefaultA4Hz = 440.0;

// What the command line asks for. The measurement settings start at the live meter's defaults.
struct ScanOptions {
    enum class Action { Scan, Help, Version, ListDevices };
    Action action = Action::Scan;
    uint32_t minCount = kDefaultMinCount;
    uint32_t minDuration = kDefaultMinDuration;
    int32_t plusTrigger = kDefaultPlusTrigger;
    int32_t minusTrigger = kDefaultMinusTrigger;
    uint32_t validDuration = kDefaultValidDuration;
    // 0 mixes all channels; otherwise the 1-based channel to analyse.
    uint32_t channel = 0;
    // Files scanned at a time; 0 until parsed, then at least 1.
    uint32_t jobs = 0;
    // Start every row with the file's name: asked for, or several files, or a list of them.
    bool withFile = false;
    bool noHeader = false;
    // As given, in order, those of --files-from where it stands; "-" is standard input.
    std::vector<std::string> files;
    // --files-from: the list's name ("-" for standard input), and whether NULs end its names.
    std::string filesFrom;
    bool nulSeparated = false;
    // --live: the default sound input instead of a file, until liveEndPosition (0: a signal).
    bool live = false;
    uint64_t liveEndPosition = 0;
    // --device: a device's number or name, as given; empty for the default input.
    std::string device;
    // --notes: the note and cents columns, against A4 at a4Hz (kept to two decimals).
    bool notes = false;
    double a4Hz = kDefaultA4Hz;
};

// Files scanned at a time unless --jobs says otherwise: one per core.
uint32_t DefaultJobs();

// Fills `options` from argv, or returns false with a one-line reason in `error` (no prefix,
// no newline). Reads the list of --files-from.
bool ParseScanOptions(int argc, char** argv, ScanOptions& options, std::string& error);

// The text that --help prints.
std::string ScanUsage();
