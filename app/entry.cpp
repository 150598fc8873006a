#include <cstdio>
#include <cstring>

#include "app/main_window.h"
#include "capture/capture_ring.h"
#include "capture/capture_tick.h"
#include "core/detector.h"
#include "core/tool_state.h"
#include "kept_window/kept_window.h"
#include "platform/multimedia.h"
#include "platform/windowing.h"
#include "ui/chart.h"
#include "ui/panel.h"
#include "ui/window_layout.h"

#if !defined(_WIN32)
#include "platform/sound_input_changes.h"
#endif

namespace {

// What is missing goes to stderr as one line and, since a program started from the desktop
// has no console to show it, into a message box as well. Exit code 1.
int Fail(const char* missing)
{
    std::fprintf(stderr, "tovalisk: %s\n", missing);
    std::fflush(stderr);
    MessageBoxA(nullptr, missing, "Tovalisk", MB_OK | MB_ICONERROR);
    return 1;
}

const char* const kUsage =
    "Usage: tovalisk [--help | --version]\n"
    "Listens to the default sound input and shows, in a window, the fundamental frequency and\n"
    "the peak-to-peak level of the signal as text and as a scrolling chart.\n"
    "\n"
    "Keys, while the window has the focus (man tovalisk tells more):\n"
    "  Tab            show or hide the settings lines\n"
    "  1 2 3 4        zoom the chart and the window\n"
    "  Up / Down      raise / lower the held letter's setting by its fine step\n"
    "  Right / Left   the same by its coarse step\n"
    "  A S D F G H    held, pick the setting: Min. Count, Min. Duration, + Trigger,\n"
    "                 - Trigger, Valid Duration, Display Interval\n"
    "\n"
    "Exit status: 0 when the window is closed or SIGINT or SIGTERM ends the program;\n"
    "1 when it cannot start (no sound input, no display, a display that does not answer)\n"
    "or loses its display.\n";

// --help (or -h) and --version are answered at once, before anything is opened; every other
// argument is ignored. Returns the exit code, or -1 to start the meter.
int AnswerCommandLine(const char* line)
{
    bool help = false;
    bool version = false;
    const char* at = line != nullptr ? line : "";
    while (*at != '\0') {
        const size_t blank = std::strspn(at, " \t");
        at += blank;
        const size_t length = std::strcspn(at, " \t");
        auto is = [&](const char* word) {
            return length == std::strlen(word) && std::strncmp(at, word, length) == 0;
        };
        help = help || is("--help") || is("-h");
        version = version || is("--version");
        at += length;
    }
    if (help) {
        std::fputs(kUsage, stdout);
    } else if (version) {
        std::printf("tovalisk %s\n", TOVALISK_VERSION);
    } else {
        return -1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

#if !defined(_WIN32)
// Our own layer follows the default input as it goes and comes back; the user hears of both.
void SayInputChange(SoundInputChange change)
{
    std::fprintf(stderr, change == SoundInputChange::Lost
                             ? "tovalisk: the sound input device was lost\n"
                             : "tovalisk: the sound input device is back\n");
}
#endif

void RunMessageLoop(MSG& message)
{
    for (;;) {
        if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            const BOOL got = GetMessageA(&message, nullptr, 0, 0);
            if (got == 0) {
                return;
            }
            if (got > 0) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        } else {
            WaitMessage();
        }
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand)
{
    if (const int answered = AnswerCommandLine(commandLine); answered >= 0) {
        return answered;
    }
    // The class first: where the display is reached only when a program asks for windows, it
    // is reached here, before the sound input is opened, so that a display that is missing or
    // does not answer ends the program with nothing left open.
    if (!RegisterMainWindowClass(instance)) {
        return Fail("the main window class could not be registered");
    }

#if !defined(_WIN32)
    ReportSoundInputChanges(SayInputChange);
#endif
    switch (OpenCapture(WAVE_MAPPER)) {
    case kCaptureOpened:
        break;
    case kCaptureNoDevice:
        return Fail("no sound input device is available");
    case kCaptureNoMemory:
        return Fail("not enough memory for the capture buffers");
    }

    ResetDetector();
    InitToolState();
    ResetTick();

    StartCapture();

    HWND window = CreateMainWindow(instance);
    if (window == nullptr) {
        // Creation may have got as far as starting the tick; each of these undoes only what
        // was done.
        StopTick();
        ChartDestroy();
        PanelDestroy();
        WaitForTicks();
        CloseCapture();
        return Fail("the main window could not be created");
    }

    SetClientSize(ClientWidth(1), ClientHeight(1));
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    timeBeginPeriod(1);

    MSG message{};
    RunMessageLoop(message);

    timeEndPeriod(1);
    // The window is gone, so no tick can be held in its send any more.
    WaitForTicks();
    CloseCapture();
    return static_cast<int>(message.wParam);
}
