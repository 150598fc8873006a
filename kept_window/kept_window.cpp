#include "kept_window/kept_window.h"

#include <atomic>

namespace {

// Written on the window thread, read on the timer thread too.
std::atomic<HWND> mainWindow{nullptr};

} // namespace

void KeepMainWindow(HWND window)
{
    mainWindow.store(window);
}

HWND KeptMainWindow()
{
    return mainWindow.load();
}

void SetClientSize(int width, int height)
{
    HWND window = mainWindow.load();
    if (window == nullptr) {
        return;
    }
    RECT outer;
    RECT client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    if (client.right == width && client.bottom == height) {
        return;
    }
    const LONG outerWidth = outer.right - outer.left + (width - client.right);
    const LONG outerHeight = outer.bottom - outer.top + (height - client.bottom);
    LONG left = outer.left;
    LONG top = outer.top;
    // Grown right and down it may leave its monitor's work area: it moves up and left as far as
    // needed. Where it cannot fit, its top-left stays in view: the title bar to move it by, and
    // the panel, whose readouts say what the newest columns would show.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    HMONITOR shownOn = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (shownOn != nullptr && GetMonitorInfoA(shownOn, &monitor)) {
        const RECT& work = monitor.rcWork;
        if (left + outerWidth > work.right) {
            left = work.right - outerWidth;
        }
        if (top + outerHeight > work.bottom) {
            top = work.bottom - outerHeight;
        }
        left = left < work.left ? work.left : left;
        top = top < work.top ? work.top : top;
    }
    MoveWindow(window, left, top, outerWidth, outerHeight, TRUE);
}
