#pragma once

// Where the input's bytes come from, for SoundInput: memory, pipes spooled to a file, and what
// a file's header claims about its own length.

#include <sndfile.h>

#include <cstddef>
#include <string>

#include "tools/scan/scan_input.h"

// libsndfile's virtual I/O over a MemoryFile (passed as the user pointer).
SF_VIRTUAL_IO MemoryFileIo();

// Whether libsndfile noted that the header claims more data than the file holds (a truncated
// WAV or AIFF).
bool HeaderOverstatesLength(SNDFILE* file);

// The first `want` bytes waiting in a pipe, left in it for the decoder. Fewer when the pipe
// ends sooner, or nothing when `fd` is not a pipe.
std::string PeekPipe(int fd, size_t want);

// Copies everything from `fd` into an unlinked temporary file and returns it, rewound; -1 with
// `error` set on failure.
int SpoolToTemporaryFile(int fd, std::string& error);
