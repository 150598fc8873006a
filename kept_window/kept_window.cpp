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
    MoveWindow(window, outer.left, outer.top, outer.right - outer.left + (width - client.right),
               outer.bottom - outer.top + (height - client.bottom), TRUE);
}
