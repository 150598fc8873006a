#pragma once

// Where sound bytes come from besides a plain file: memory, and pipes that must be peeked at or
// spooled because the decoder needs to seek.

#include <sndfile.h>

#include <cstddef>
#include <string>

// Sound file bytes held in memory, read through libsndfile's virtual I/O.
struct MemoryFile {
    const unsigned char* bytes = nullptr;
    sf_count_t size = 0;
    sf_count_t offset = 0;
};

// libsndfile's virtual I/O over a MemoryFile, which is its user pointer.
SF_VIRTUAL_IO MemoryFileIo();

// True when the file's header claims more sound than the file holds (a truncated WAV or AIFF).
bool HeaderOverstatesLength(SNDFILE* file);

// The first `want` bytes waiting in a pipe, left in it for the decoder. Fewer when the pipe
// ends sooner, or nothing when `fd` is not a pipe.
std::string PeekPipe(int fd, size_t want);

// Copies everything from `fd` into an unlinked temporary file and returns it, rewound; -1 with
// `error` set on failure.
int SpoolToTemporaryFile(int fd, std::string& error);
