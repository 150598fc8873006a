// The window calls that code below the window makes, for a program that has no window at all
// (tovalisk-scan --live runs the capture tick). No handle names a window here, so each fails
// the way it does for a handle that names none; none is reached while no window is kept.
#include "platform/windowing.h"

LRESULT WINAPI SendMessageA(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

BOOL WINAPI GetWindowRect(HWND, RECT*)
{
    return FALSE;
}

BOOL WINAPI GetClientRect(HWND, RECT*)
{
    return FALSE;
}

BOOL WINAPI MoveWindow(HWND, int, int, int, int, BOOL)
{
    return FALSE;
}

BOOL WINAPI PeekMessageA(MSG*, HWND, UINT, UINT, UINT)
{
    return FALSE;
}

HMONITOR WINAPI MonitorFromWindow(HWND, DWORD)
{
    return nullptr;
}

BOOL WINAPI GetMonitorInfoA(HMONITOR, MONITORINFO*)
{
    return FALSE;
}
