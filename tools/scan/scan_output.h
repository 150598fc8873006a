#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/scan/scan_options.h"

// One published measurement.
struct Reading {
    // 48 kHz samples from the start of the input; 64 bits so that inputs past 2^32 samples
    // (24.8 h) still get true positions.
    uint64_t position = 0;
    uint32_t periods = 0;
    uint32_t span = 0;
    double frequencyHz = 0.0;
    double levelDb = 0.0;
};

// The header line, with the file column first when rows carry it.
std::string CsvHeader(bool withFile);

// One row's columns (no file name), newline included.
std::string CsvRow(const Reading& reading);

// A field quoted as CSV needs: only when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// Writes rows to a stream through a large buffer. Every row of every mode goes through here, so
// the header and the columns are defined once.
class RowWriter {
  public:
    // `file` is the name that starts every row, or empty for none. With `eachRow` the rows
    // are handed on as they come (a terminal), otherwise in large writes.
    RowWriter(std::FILE* to, std::string file, bool eachRow);
    // Called before each write, for example to take a progress line off the terminal.
    void BeforeWrite(std::function<void()> hook);

    void Header();
    void Row(const Reading& reading);
    // False once a write has failed.
    bool Flush();

  private:
    std::FILE* to_;
    std::string prefix_;
    bool eachRow_;
    bool failed_ = false;
    std::string buffer_;
    std::function<void()> beforeWrite_;
};

// Puts the meter's detector and the tool state in their initial state, with these settings
// (--live runs the meter's own capture path).
void StartDetector(uint32_t minCount, uint32_t minDuration, int32_t plusTrigger,
                   int32_t minusTrigger, uint32_t validDuration);

// A detector of its own with `options`' settings over samples in order, one reading per
// publication. Start puts it in its initial state.
class DetectorRun {
  public:
    void Start(const ScanOptions& options);
    // Feeds `count` samples; `onReading` gets every publication.
    void Feed(const int16_t* samples, size_t count,
              const std::function<void(const Reading&)>& onReading);
    uint64_t Position() const
    {
        return position_;
    }
    uint64_t Readings() const
    {
        return readings_;
    }

  private:
    DetectorState state_;
    DetectorSettings settings_;
    uint64_t position_ = 0;
    uint64_t readings_ = 0;
};
