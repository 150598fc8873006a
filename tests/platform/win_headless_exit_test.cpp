// How the layer ends: a quit request from the system, and a process that exits with windows
// still open.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/portable/hosts/headless/headless_display.h"
#include "platform/windowing.h"
#include "tests/platform/win_harness.h"

namespace {

int destroyed = 0;

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM first, LPARAM second)
{
    if (message == WM_DESTROY && ++destroyed == 2) {
        PostQuitMessage(0);
    }
    return DefWindowProcA(window, message, first, second);
}

HWND Create(const char* caption)
{
    return CreateWindowExA(0, "ExitTest", caption, WS_CAPTION, 0, 0, 64, 64, nullptr, nullptr,
                           nullptr, nullptr);
}

void Register()
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(WNDCLASSEXA);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "ExitTest";
    ASSERT_NE(RegisterClassExA(&wc), 0);
}

// A termination signal names no window: every window is asked to close, and each goes through
// WM_CLOSE and its default handling, as a close from its frame would.
TEST(Exit, QuitRequestClosesEveryWindow)
{
    harness::Reset();
    destroyed = 0;
    Register();
    HWND first = Create("first");
    HWND second = Create("second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    headless::RequestQuit();
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
    }
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(headless::WindowCaptions().empty());
}

// exit() on the thread that owns windows (as a display library's fatal error handler does)
// leaves their native windows to the system: calling back into the dying library from the
// exit path could hang for ever. The atexit handler runs after the thread's own clean-up.
TEST(ExitDeathTest, ExitWithOpenWindowsLeavesTheNativeWindowsAlone)
{
    EXPECT_EXIT(
        {
            harness::Reset();
            Register();
            Create("left open");
            std::atexit([] { std::_Exit(headless::WindowCaptions().empty() ? 2 : 7); });
            std::exit(0);
        },
        testing::ExitedWithCode(7), "");
}

} // namespace
