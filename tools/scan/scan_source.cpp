// Where the input's bytes come from: files, memory and pipes, and what a file's header claims
// about its own length.

#include "tools/scan/scan_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

sf_count_t MemoryLength(void* user)
{
    return static_cast<MemoryFile*>(user)->size;
}

// Seeking past the end is allowed, as on a file; reads there find nothing.
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user)
{
    MemoryFile& m = *static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = m.offset;
    } else if (whence == SEEK_END) {
        base = m.size;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > SF_COUNT_MAX - base)) {
        return -1;
    }
    m.offset = base + offset;
    return m.offset;
}

sf_count_t MemoryRead(void* to, sf_count_t count, void* user)
{
    MemoryFile& m = *static_cast<MemoryFile*>(user);
    if (count <= 0 || m.offset >= m.size) {
        return 0;
    }
    const sf_count_t got = std::min(count, m.size - m.offset);
    std::memcpy(to, m.bytes + m.offset, static_cast<size_t>(got));
    m.offset += got;
    return got;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t MemoryTell(void* user)
{
    return static_cast<MemoryFile*>(user)->offset;
}

} // namespace

// libsndfile clamps a data chunk that claims more than the file holds and notes it in its log
// as "data : 192000 (should be 99956)"; that note is the only sign of a truncated WAV or AIFF.
bool HeaderOverstatesLength(SNDFILE* file)
{
    char log[16384];
    log[0] = '\0';
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::string_view rest = log;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);

        const size_t colon = line.find(':');
        const size_t should = line.find("(should be ");
        if (colon == std::string_view::npos || should == std::string_view::npos || should < colon) {
            continue;
        }
        std::string_view label = line.substr(0, colon);
        while (!label.empty() && label.front() == ' ') {
            label.remove_prefix(1);
        }
        while (!label.empty() && label.back() == ' ') {
            label.remove_suffix(1);
        }
        const bool dataChunk = label == "data" || label == "SSND" || label == "Data Size";
        const bool container =
            label == "RIFF" || label == "riff" || label == "FORM" || label == "RF64";
        if (!dataChunk && !container) {
            continue;
        }
        const std::string declaredText(line.substr(colon + 1, should - colon - 1));
        const std::string actualText(line.substr(should + 11));
        const unsigned long long declared = std::strtoull(declaredText.c_str(), nullptr, 10);
        const unsigned long long actual = std::strtoull(actualText.c_str(), nullptr, 10);
        // A container one byte long is a missing pad byte, not missing sound.
        if ((dataChunk && declared > actual) || (container && declared > actual + 1)) {
            return true;
        }
    }
    return false;
}

SF_VIRTUAL_IO MemoryFileIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = MemoryLength;
    io.seek = MemorySeek;
    io.read = MemoryRead;
    io.write = MemoryWrite;
    io.tell = MemoryTell;
    return io;
}

// The first `want` bytes waiting in a pipe, left in it for the decoder (tee copies without
// taking). Fewer when the pipe ends sooner, or nothing when `fd` is not a pipe.
std::string PeekPipe(int fd, size_t want)
{
    int scratch[2];
    if (pipe2(scratch, O_CLOEXEC) != 0) {
        return {};
    }
    std::string seen;
    // A writer may deliver the first bytes in pieces; a second is long enough to wait for them.
    for (int tries = 0; tries < 1000 && seen.size() < want; ++tries) {
        const ssize_t copied = tee(fd, scratch[1], want, 0);
        if (copied <= 0) {
            break;
        }
        char bytes[64];
        const ssize_t got = read(scratch[0], bytes, std::min(sizeof bytes, size_t(copied)));
        if (got <= 0) {
            break;
        }
        seen.assign(bytes, static_cast<size_t>(got));
        if (seen.size() < want) {
            usleep(1000);
        }
    }
    close(scratch[0]);
    close(scratch[1]);
    return seen;
}

// Copies everything from `fd` into an unlinked temporary file and returns it, rewound; -1 with
// `error` set on failure.
int SpoolToTemporaryFile(int fd, std::string& error)
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tovalisk-scan-XXXXXX";
    const int temp = mkostemp(pattern.data(), O_CLOEXEC);
    if (temp < 0) {
        error = std::string("cannot make a temporary file (") + std::strerror(errno) + ")";
        return -1;
    }
    unlink(pattern.c_str());
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            close(temp);
            return -1;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const ssize_t put = write(temp, buffer.data() + at, static_cast<size_t>(got - at));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                error = std::string("cannot write a temporary file (") + std::strerror(errno) + ")";
                close(temp);
                return -1;
            }
            at += put;
        }
    }
    if (lseek(temp, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        close(temp);
        return -1;
    }
    return temp;
}
