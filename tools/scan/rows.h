#pragma once

// The CSV that tovalisk-scan writes: one row type for file scans and --live, the header, and
// the quoting of file names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One published measurement.
struct Row {
    // 48 kHz samples from the start of the input (or of recording); 64 bits so that inputs
    // past 2^32 samples (24.8 h) still get true positions.
    uint64_t position = 0;
    uint32_t periods = 0;
    uint32_t span = 0;
    double frequencyHz = 0.0;
    double levelDb = 0.0;
    // --live: the wall clock at publication, milliseconds since 1970 (UTC).
    std::optional<int64_t> utcMs;
};

// --notes: the note and cents columns after frequency_hz, against this A4 in Hz; none when
// empty.
using NoteColumns = std::optional<double>;

// The header line, newline included: the file column first when rows carry it, note and cents
// with --notes, utc last for --live.
std::string CsvHeader(bool withFile, bool withUtc, bool withNotes = false);

// Appends one row's columns after `prefix` (a file field and its comma, or nothing), newline
// included; note and cents when asked for, the utc column when the row has one.
void AppendRow(std::string& out, std::string_view prefix, const Row& row, NoteColumns notes = {});
std::string CsvRow(const Row& row, NoteColumns notes = {});

// "2026-03-01T12:00:00.250Z".
std::string FormatUtc(int64_t utcMs);

// A file name as a CSV field: bytes that are not UTF-8 written as \xHH (and then each
// backslash doubled), so that the CSV stays UTF-8; quoted only when it holds a comma, a quote
// or a line break.
std::string CsvField(std::string_view name);
