/*
 * Turns detector publications into CSV text and writes it to a stdio stream. DetectorRun::Feed
 * steps its own detector once per sample, wraps each publication in a Reading stamped with the
 * 64-bit sample position, and passes it to a callback. RowWriter builds rows from readings, puts
 * the quoted file name in front when one was given, and collects them in a buffer. Flush runs the
 * before-write hook, writes the buffer, and remembers any failure from then on. StartDetector
 * configures the shared tool state instead; DetectorRun::Start must run before Feed for a fresh
 * count.
 */
#include "tools/scan/scan_output.h"

#include <utility>

#include "core/detector.h"
#include "core/tool_state.h"

namespace {

constexpr char kColumns[] = "position,time_s,periods,span_samples,frequency_hz,level_db";
constexpr size_t kWriteSize = 1 << 16;

} // namespace

std::string CsvHeader(bool withFile)
{
    return std::string(withFile ? "file," : "") + kColumns + "\n";
}

std::string CsvRow(const Reading& r)
{
    char row[160];
    const int length = std::snprintf(
        row, sizeof row, "%llu,%.6f,%u,%u,%.6f,%.6f\n", static_cast<unsigned long long>(r.position),
        static_cast<double>(r.position) / kSampleRate, r.periods, r.span, r.frequencyHz, r.levelDb);
    // snprintf returns the length without the terminator, so the string holds exactly the row and
    // its newline.
    return std::string(row, static_cast<size_t>(length));
}

std::string CsvField(const std::string& text)
{
    // Text without a comma, quote, CR or LF passes through unchanged.
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // Each quote is doubled inside the quotes: a"b becomes "a""b".
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// An empty name gives an empty prefix, which Header then reads as "no file column".
RowWriter::RowWriter(std::FILE* to, std::string file, bool eachRow)
    : to_(to), prefix_(file.empty() ? std::string{} : CsvField(file) + ","), eachRow_(eachRow)
{
    // Row appends before checking the size, so the buffer can grow past kWriteSize by one row; the
    // headroom covers that.
    buffer_.reserve(kWriteSize + 256);
}

void RowWriter::BeforeWrite(std::function<void()> hook)
{
    beforeWrite_ = std::move(hook);
}

void RowWriter::Header()
{
    buffer_ += CsvHeader(!prefix_.empty());
    if (eachRow_) {
        Flush();
    }
}

void RowWriter::Row(const Reading& r)
{
    buffer_ += prefix_;
    buffer_ += CsvRow(r);
    // Buffered rows go out in writes of about 65536 bytes unless eachRow asks for one write per
    // row.
    if (eachRow_ || buffer_.size() >= kWriteSize) {
        Flush();
    }
}

bool RowWriter::Flush()
{
    if (!buffer_.empty()) {
        // The hook runs only when bytes are about to be written.
        if (beforeWrite_) {
            beforeWrite_();
        }
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), to_) != buffer_.size()) {
            failed_ = true;
        }
        buffer_.clear();
    }
    // fflush runs even with an empty buffer so stdio's own buffer reaches the stream; failed_ is
    // never cleared.
    if (std::fflush(to_) != 0 || std::ferror(to_) != 0) {
        failed_ = true;
    }
    return !failed_;
}

void StartDetector(uint32_t minCount, uint32_t minDuration, int32_t plusTrigger,
                   int32_t minusTrigger, uint32_t validDuration)
{
    ResetDetector();
    InitToolState();
    MeasureSettings& s = toolState.settings;
    s.minCount.store(minCount, kRelaxed);
    s.minDuration.store(minDuration, kRelaxed);
    s.plusTrigger.store(plusTrigger, kRelaxed);
    s.minusTrigger.store(minusTrigger, kRelaxed);
    s.validDuration.store(validDuration, kRelaxed);
}

void DetectorRun::Start(const ScanOptions& options)
{
    // Each run starts from a default detector state, apart from the shared one StartDetector sets
    // up.
    state_ = DetectorState{};
    settings_ = DetectorSettings{options.minCount, options.minDuration, options.plusTrigger,
                                 options.minusTrigger, options.validDuration};
    position_ = 0;
    readings_ = 0;
}

void DetectorRun::Feed(const int16_t* samples, size_t count,
                       const std::function<void(const Reading&)>& onReading)
{
    for (size_t k = 0; k < count; ++k) {
        // The detector counts positions in 32 bits and its differences wrap cleanly.
        Publication p;
        if (StepDetector(state_, settings_, static_cast<uint32_t>(position_), samples[k], p)) {
            Reading r;
            r.position = position_;
            r.periods = p.periods;
            r.span = p.span;
            r.frequencyHz = p.frequencyHz;
            r.levelDb = p.levelDb;
            ++readings_;
            onReading(r);
        }
        // Advances for every sample, publication or not, so Position() equals the samples fed
        // since Start.
        ++position_;
    }
}
