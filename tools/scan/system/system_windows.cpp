#include "tools/scan/system/system.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace scan_system {
namespace {

// Set by a console event (Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown).
HANDLE stopEvent = nullptr;
bool stopped = false;

std::wstring Wide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string Utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return {};
    }
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

int ErrnoOf(DWORD error)
{
    switch (error) {
    // A pipe whose reader has gone: Windows says "being closed", Wine "not connected".
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    default:
        return EIO;
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    SetEvent(stopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning would end the process at once; the main thread ends it instead, once the
        // rows are written (Windows allows a few seconds for that).
        Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

void PrepareStreams()
{
    // Text mode would turn CR LF of a file piped in into LF, and LF of the rows into CR LF.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        // Not what the C runtime split: keep its arguments.
        LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        arguments.push_back(Utf8(wide[k]));
    }
    LocalFree(wide);
    return arguments;
}

unsigned Cores()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

size_t DescriptorRoom()
{
    // The C runtime's own table of descriptors.
    return 2048 - 16;
}

int OpenForReading(const std::string& path)
{
    const std::wstring wide = Wide(path);
    const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0 && errno == EACCES) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
        }
    }
    return fd;
}

std::FILE* OpenStream(const std::string& path, const char* mode)
{
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

int DuplicateStandardInput()
{
    const int fd = _dup(0);
    if (fd >= 0) {
        _setmode(fd, _O_BINARY);
    }
    return fd;
}

bool IsTerminal(int fd)
{
    return IsConsole(HandleOf(fd));
}

size_t TerminalColumns(int fd)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(HandleOf(fd), &info) == 0) {
        return 0;
    }
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void WatchTerminalWidth() {}

bool TerminalWidthChanged()
{
    // A console says nothing when resized: asked at every redraw, a few times a second.
    return true;
}

long WriteSome(int fd, const char* data, size_t size)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const DWORD most = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD put = 0;
    if (IsConsole(handle)) {
        // The console's code page would show UTF-8 as other characters. Texts come whole
        // (a line, or rows), so no character is cut in two here.
        const std::wstring wide = Wide(std::string(data, size));
        if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr) ==
            0) {
            errno = ErrnoOf(GetLastError());
            return -1;
        }
        return static_cast<long>(size);
    }
    if (WriteFile(handle, data, most, &put, nullptr) == 0) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    return static_cast<long>(put);
}

bool EndForGoneReader()
{
    // No signal says so on Windows. Ending the process from here, with the decoding threads
    // busy, gave Wine a stray exit code now and then; the threads are let stop instead.
    return true;
}

void TakeStopRequests()
{
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WaitForStop(int ms)
{
    if (!stopped && stopEvent != nullptr) {
        stopped = WaitForSingleObject(stopEvent, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
    } else if (!stopped) {
        Sleep(static_cast<DWORD>(ms));
    }
    return stopped;
}

} // namespace scan_system
