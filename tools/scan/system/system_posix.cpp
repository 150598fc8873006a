#include "tools/scan/system/system.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace scan_system {
namespace {

std::atomic<bool> resized{true};
sigset_t stopSignals;
bool stopped = false;

void OnResize(int)
{
    resized.store(true);
}

} // namespace

void PrepareStreams()
{
#if defined(__GLIBC__)
    // Every file takes and gives back a few blocks of 64 KiB to 1 MiB. Kept in the heap rather
    // than mapped and unmapped each time, they spare the worker threads a flush of the other
    // cores' address caches per block (2 000 short files: a sixth less time).
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

unsigned Cores()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<unsigned>(cores) : 0;
}

size_t DescriptorRoom()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return limit.rlim_cur > 16 ? limit.rlim_cur - 16 : 1;
}

int OpenForReading(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

std::FILE* OpenStream(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

int DuplicateStandardInput()
{
    return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
}

bool IsTerminal(int fd)
{
    return isatty(fd) == 1;
}

size_t TerminalColumns(int fd)
{
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void WatchTerminalWidth()
{
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

bool TerminalWidthChanged()
{
    return resized.exchange(false);
}

long WriteSome(int fd, const char* data, size_t size)
{
    return write(fd, data, size);
}

bool EndForGoneReader()
{
    // As the default action would have, also when whoever started us ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    return false;
}

void TakeStopRequests()
{
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so every thread inherits it and only WaitForStop takes
    // these signals.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

bool WaitForStop(int ms)
{
    if (!stopped) {
        timespec wait{ms / 1000, (ms % 1000) * 1'000'000L};
        const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        stopped = signal == SIGINT || signal == SIGTERM;
    }
    return stopped;
}

} // namespace scan_system
