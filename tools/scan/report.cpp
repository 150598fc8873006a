#include "tools/scan/report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "tools/scan/system/system.h"

namespace report {
namespace {

constexpr char kPrefix[] = "tovalisk-scan: ";
constexpr double kLongFileSeconds = 10.0;
// Redraws closer together than this show nothing a reader could follow.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

struct Reporter {
    std::mutex mutex;
    bool progress = false;
    // Columns of what is on the terminal's progress line now (0: nothing).
    size_t shownColumns = 0;
    std::string shown;
    Clock::time_point lastDraw{};
    // 0 while the terminal does not say (a fresh pseudo-terminal): no limit then.
    size_t columns = 0;
    std::atomic<int> exitCode{0};
};

constexpr int kStderr = 2;

Reporter reporter;

void WriteAll(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        const long put = scan_system::WriteSome(kStderr, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // Nowhere left to say anything.
            return;
        }
        at += static_cast<size_t>(put);
    }
}

// Characters, not bytes: UTF-8 continuation bytes take no cell of their own.
size_t Columns(const std::string& text)
{
    size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1u : 0u;
    }
    return n;
}

// The last `columns` characters of `text`.
std::string Tail(const std::string& text, size_t columns)
{
    size_t at = text.size();
    for (size_t n = 0; at > 0 && n < columns;) {
        --at;
        n += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 ? 1u : 0u;
    }
    return text.substr(at);
}

// The first `columns` characters of `text`.
std::string Head(const std::string& text, size_t columns)
{
    size_t at = 0;
    for (size_t n = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == columns) {
            break;
        }
    }
    return text.substr(0, at);
}

std::string MinutesSeconds(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

void TakeOffLocked()
{
    if (reporter.shownColumns > 0) {
        std::string blank(1, '\r');
        blank.append(reporter.shownColumns, ' ');
        blank += '\r';
        WriteAll(blank);
        reporter.shownColumns = 0;
        reporter.shown.clear();
    }
}

} // namespace

std::string FitProgress(const Progress& p, size_t columns)
{
    std::string before = kPrefix;
    std::string file;
    if (p.total > 1) {
        before += std::to_string(p.done) + "/" + std::to_string(p.total) + " files done, ";
        file = p.file + " ";
    }
    std::string after = std::to_string(static_cast<int>(p.share * 100.0)) + "%";
    if (p.declaredSeconds > kLongFileSeconds) {
        after += ", " + MinutesSeconds(p.elapsed) + " elapsed";
        if (p.share > 0.01) {
            after += ", " + MinutesSeconds(p.elapsed * (1.0 - p.share) / p.share) + " left";
        }
    }
    const size_t fixed = Columns(before) + Columns(after);
    if (fixed + Columns(file) > columns && !file.empty()) {
        // The end of a name tells files apart better than its folders.
        const size_t room = columns > fixed + 4 ? columns - fixed - 4 : 0;
        file = room > 0 ? "..." + Tail(file, room + 1) : std::string{};
    }
    return Head(before + file + after, columns);
}

void Start(bool progress)
{
    const std::lock_guard hold(reporter.mutex);
    reporter.progress = progress && scan_system::IsTerminal(kStderr);
    if (reporter.progress) {
        scan_system::WatchTerminalWidth();
    }
}

void Say(Level level, const std::string& text)
{
    std::string line = kPrefix;
    if (level == Level::Warning) {
        line += "warning: ";
    } else if (level == Level::Notice) {
        line += "notice: ";
    } else {
        reporter.exitCode.store(kFailed);
    }
    line += text;
    line += '\n';
    const std::lock_guard hold(reporter.mutex);
    TakeOffLocked();
    WriteAll(line);
}

bool ShowsProgress()
{
    const std::lock_guard hold(reporter.mutex);
    return reporter.progress;
}

void ShowProgress(const Progress& progress)
{
    const std::lock_guard hold(reporter.mutex);
    if (!reporter.progress) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // The end of the last file is always shown, so that a finished scan reads 100%; the ends of
    // the others wait their turn like any change (thousands of short files draw a few times a
    // second, not thousands of times).
    const bool last = progress.share >= 1.0 && progress.done + 1 >= progress.total;
    if (!last && now - reporter.lastDraw < kRedrawEvery && reporter.shownColumns > 0) {
        return;
    }
    if (scan_system::TerminalWidthChanged()) {
        reporter.columns = scan_system::TerminalColumns(kStderr);
    }
    // One column short of the width: a line that fills it wraps on some terminals.
    const size_t columns = reporter.columns == 0 ? SIZE_MAX : std::max<size_t>(reporter.columns, 2);
    const std::string text = FitProgress(progress, columns - 1);
    if (text == reporter.shown) {
        return;
    }
    const size_t width = Columns(text);
    std::string line(1, '\r');
    line += text;
    if (width < reporter.shownColumns) {
        line.append(reporter.shownColumns - width, ' ');
        line += '\r';
        line += text;
    }
    WriteAll(line);
    reporter.shown = text;
    reporter.shownColumns = width;
    reporter.lastDraw = now;
}

void ClearProgress()
{
    const std::lock_guard hold(reporter.mutex);
    TakeOffLocked();
}

int ExitCode()
{
    return reporter.exitCode.load();
}

} // namespace report
