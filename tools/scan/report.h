#pragma once

// The only writer of tovalisk-scan's standard error: every line carries the program's prefix
// and its level, errors decide the exit code, and the progress line (on a terminal only) is
// taken off before anything else is written there and never runs past the terminal's width.
// Any thread may call these.

#include <cstddef>
#include <string>

namespace report {

inline constexpr int kFailed = 2;

enum class Level { Error, Warning, Notice };

// Shows progress from now on when stderr is a terminal and `progress` asks for it.
void Start(bool progress);

// One line: "tovalisk-scan: [warning: |notice: ]text". An error makes the exit code kFailed.
void Say(Level level, const std::string& text);
inline void Error(const std::string& text)
{
    Say(Level::Error, text);
}

struct Progress {
    // Files written out so far, of `total`; with one file, only the share is shown.
    size_t done = 0;
    size_t total = 1;
    std::string file;
    // Of the file being read, 0 to 1.
    double share = 0.0;
    // Seconds since that file started, and its own length (negative when unknown); elapsed and
    // left are shown for files longer than 10 s.
    double elapsed = 0.0;
    double declaredSeconds = -1.0;
};

// Whether a progress line is being shown at all (stderr is a terminal and it was asked for).
bool ShowsProgress();
// Redraws the progress line when its text has changed, at most a few times a second.
void ShowProgress(const Progress& progress);
// Takes the progress line off (before rows go to the same terminal, and at the end).
void ClearProgress();

// 0, or kFailed once an error was said.
int ExitCode();

// The progress text fitted into `columns` columns (terminal cells, one per character), the
// file's name shortened from the front first; exposed for the tests.
std::string FitProgress(const Progress& progress, size_t columns);

} // namespace report
