#include <cstdio>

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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
#if !defined(_WIN32)
    ReportSoundInputChanges(SayInputChange);
#endif
    switch (OpenCapture()) {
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

    if (!RegisterMainWindowClass(instance)) {
        CloseCapture();
        return Fail("the main window class could not be registered");
    }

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
