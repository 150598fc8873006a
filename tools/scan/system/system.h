#pragma once

// What tovalisk-scan asks of the operating system beyond standard C++: arguments and file names
// as UTF-8, terminals, writes that may find the reader gone, the descriptor limit and the stop
// requests of --live. One implementation for POSIX systems, one for Windows.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace scan_system {

// Before anything is read or written: standard input and output carry bytes as they are, and
// the memory allocator is set for many files in turn.
void PrepareStreams();

// The command line's arguments as UTF-8 (on Windows, from the wide command line, so that any
// file name arrives whatever the code page).
std::vector<std::string> Arguments(int argc, char** argv);

// The number of cores online (0: unknown).
unsigned Cores();

// Files that may be open at once beside the few that the program itself holds.
size_t DescriptorRoom();

// Opens a file named in UTF-8 for reading bytes: a descriptor, or -1 with errno set (EISDIR
// for a folder where the system does not say so itself).
int OpenForReading(const std::string& path);
// The same for fopen, with its mode.
std::FILE* OpenStream(const std::string& path, const char* mode);
// A descriptor of standard input of its own, reading bytes: -1 with errno set on failure.
int DuplicateStandardInput();

bool IsTerminal(int fd);
// Columns of the terminal on fd; 0 when it does not say.
size_t TerminalColumns(int fd);
// From now on TerminalWidthChanged says when the width may have changed.
void WatchTerminalWidth();
// True once after each change of the terminal's width (and the first time).
bool TerminalWidthChanged();

// Writes some of `size` bytes: how many, or -1 with errno set (EPIPE: the reader has gone).
// UTF-8 written to a console shows as its characters.
long WriteSome(int fd, const char* data, size_t size);
// After a write found the reader gone (`tovalisk-scan long.flac | head`): ends the program at
// once, without a word, where a signal does that (SIGPIPE), as a pipeline expects of its
// writer; returns false only where it cannot (SIGPIPE blocked), and the write then fails as
// any other. Returns true where no signal says so (Windows): the caller ends the run in order,
// without a word, and its exit code is what it would have been.
bool EndForGoneReader();

// --live: from now on a reader that goes away shows as EPIPE from WriteSome, and Ctrl+C,
// SIGTERM or closing the console wait for WaitForStop instead of ending the program. Called
// before any thread starts.
void TakeStopRequests();
// Waits up to `ms` milliseconds for a stop request; true once one has come.
bool WaitForStop(int ms);

} // namespace scan_system
