#pragma once

// One detector over one input: the file is opened, read to its end and every publication
// handed on as a row. Any number of these run side by side, each on a thread of its own.

#include <cstddef>
#include <string>

#include "tools/scan/options.h"
#include "tools/scan/report.h"
#include "tools/scan/rows.h"

// Where one file's scan goes; called on the thread that measures (Say also on the input's
// decoding thread).
class MeasureOutput {
  public:
    virtual ~MeasureOutput() = default;
    // The first samples were read: the header is due before this file's rows.
    virtual void Started() = 0;
    // The rows published over one block, in order.
    virtual void Rows(const Row* rows, size_t count) = 0;
    virtual void Say(report::Level level, const std::string& text) = 0;
    // Share of the input read, 0 to 1, and the input's own length in seconds (negative when
    // unknown).
    virtual void Progress(double share, double declaredSeconds) = 0;
    // True once the run is ending (the output failed): the scan stops after its block.
    virtual bool Stopping() = 0;
};

// Measures `file` ("-" is standard input) with the settings of `options`. False when it could
// not be read (an error was said). With `readAhead` the input is decoded on threads of its
// own, a few blocks ahead of the detector; without, all of it runs on the calling thread.
bool Measure(const ScanOptions& options, const std::string& file, bool readAhead,
             MeasureOutput& out);
