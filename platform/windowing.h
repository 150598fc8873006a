/*
 * On Windows this header only includes the system's windows.h; elsewhere it declares, under the
 * same names, the Win32 types, constants and functions that the portable layer implements. Handles
 * are pointers to distinct incomplete structs, so passing one kind where another is expected fails
 * to compile. Only HGDIOBJ is a plain void pointer, which lets any pen, brush, font or bitmap
 * handle go to SelectObject and DeleteObject. Windows are created from a registered class, and
 * each one's procedure receives the messages that the functions declared under Messages deliver.
 */
#pragma once

// Window, message and drawing services. On Windows these are the system's own; elsewhere the
// portable layer provides the part of them that Tovalisk uses, with the same names, values and
// behaviour the program relies on.

#ifdef _WIN32

#include <windows.h>

#else

#include "platform/win_types.h"

// Only what the program, the layer and its tests use. Constants are typed, with the type of
// their literal on Windows where that differs from int, as in multimedia.h.

// Handles are distinct pointer types, so mixing them up does not compile, as on Windows.
struct HWND__;
struct HINSTANCE__;
struct HDC__;
struct HBITMAP__;
struct HPEN__;
struct HBRUSH__;
struct HFONT__;
struct HICON__;
struct HRGN__;
struct HMENU__;
struct HMONITOR__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HFONT = HFONT__*;
using HICON = HICON__*;
using HCURSOR = HICON;
using HRGN = HRGN__*;
using HMENU = HMENU__*;
using HMONITOR = HMONITOR__*;
using HGDIOBJ = void*;

using SHORT = int16_t;
using ATOM = WORD;
using COLORREF = DWORD;
using ULONG_PTR = uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using LPVOID = void*;

struct POINT {
    LONG x;
    LONG y;
};

// right and bottom lie one past the last pixel: GetClientRect of a 200 by 300 client area returns
// {0, 0, 200, 300}.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

// rcWork is the part of the monitor that windows may use (without panels and docks).
struct MONITORINFO {
    // GetMonitorInfoA fails unless the caller has set this to at least sizeof(MONITORINFO).
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    // Bit 1 marks the primary monitor, which this layer reports for the first monitor only.
    DWORD dwFlags;
};

// hwnd is the target window; DestroyWindow removes posted messages whose hwnd matches the
// destroyed window.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

// Class names are looked up case-insensitively. A style containing CS_OWNDC or CS_CLASSDC gives
// each window of the class a device context created once, with the window.
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// What WM_CREATE's second parameter points to.
struct CREATESTRUCTA {
    // The fields are filled positionally by aggregate initialisation in CreateWindowExA, so their
    // order must not change. cy and cx hold the outer height and width as the creating call
    // finally used them.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

// The id is cut to its low 16 bits and carried as a pointer value; the layer rejects such values
// where it needs a real class name string.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// Red occupies the low byte, green the next and blue the third. For example, RGB(200, 30, 30) is
// 200 + 30*256 + 30*65536 = 0x1E1EC8.
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) |                                                  \
                           (static_cast<DWORD>(static_cast<BYTE>(g)) << 8) |                       \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
// Each macro takes one byte of the COLORREF, in the same order RGB packs them.
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

// Messages.
inline constexpr int WM_CREATE = 0x0001;
inline constexpr int WM_DESTROY = 0x0002;
inline constexpr int WM_PAINT = 0x000F;
inline constexpr int WM_CLOSE = 0x0010;
inline constexpr int WM_QUIT = 0x0012;
inline constexpr int WM_KEYDOWN = 0x0100;
inline constexpr int WM_KEYUP = 0x0101;
inline constexpr int WM_LBUTTONUP = 0x0202;
// Program-defined messages start at this value.
inline constexpr int WM_USER = 0x0400;

// Message box types and results.
inline constexpr long MB_OK = 0x00000000L;
// Typed long, like its literal on Windows; MessageBoxA reads it from the type flags to choose the
// error look.
inline constexpr long MB_ICONERROR = 0x00000010L;
inline constexpr int IDOK = 1;

// Window and class styles.
inline constexpr int WS_MINIMIZEBOX = 0x00020000;
inline constexpr int WS_SYSMENU = 0x00080000;
inline constexpr int WS_CAPTION = 0x00C00000;
inline constexpr int WS_VISIBLE = 0x10000000;
inline constexpr int CS_OWNDC = 0x0020;
inline constexpr int CS_CLASSDC = 0x0040;
// Casting 0x80000000 gives INT_MIN. As the width, it asks CreateWindowExA for a default outer
// size; as x, it asks for a position chosen by the display.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
// This command, SW_MINIMIZE and SW_SHOWMINNOACTIVE are the three that ShowWindow passes to the
// display as minimised; the window still counts as visible.
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWDEFAULT = 10;

// With this flag, MonitorFromWindow returns null for an unknown window rather than asking the
// display for a monitor.
inline constexpr int MONITOR_DEFAULTTONULL = 0;
inline constexpr int MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr int MONITOR_DEFAULTTONEAREST = 2;

inline constexpr int PM_NOREMOVE = 0x0000;
inline constexpr int PM_REMOVE = 0x0001;

inline constexpr int RDW_INVALIDATE = 0x0001;
inline constexpr int RDW_ERASE = 0x0004;
inline constexpr int RDW_UPDATENOW = 0x0100;

// Virtual keys; the letters and main-keyboard digits are their ASCII capitals and digits.
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_F1 = 0x70;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// Typed unsigned long, like its literal on Windows.
inline constexpr unsigned long SRCCOPY = 0x00CC0020UL;
inline constexpr unsigned long CLR_INVALID = 0xFFFFFFFFUL;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Font parameters.
inline constexpr int FW_NORMAL = 400;
inline constexpr int DEFAULT_CHARSET = 1;
inline constexpr int OUT_DEFAULT_PRECIS = 0;
inline constexpr int CLIP_DEFAULT_PRECIS = 0;
inline constexpr int DEFAULT_QUALITY = 0;
inline constexpr int FIXED_PITCH = 1;

// The program's entry point; the portable layer's main() calls it.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// The program's own instance (for a null name), as WinMain receives it.
HMODULE WINAPI GetModuleHandleA(LPCSTR name);

// Classes and windows.
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
// The name may be a MAKEINTRESOURCEA id such as IDC_ARROW rather than a string.
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
// Child windows and menus are not supported: a non-null parent or menu makes it return null.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR caption, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI ShowWindow(HWND window, int showCommand);
BOOL WINAPI UpdateWindow(HWND window);
BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
BOOL WINAPI GetClientRect(HWND window, RECT* rect);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);

// Monitors.
HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags);
BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

// Messages.
BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT removeFlags);
BOOL WINAPI GetMessageA(MSG* msg, HWND window, UINT first, UINT last);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageA(const MSG* msg);
BOOL WINAPI WaitMessage();
// Handles WM_CLOSE by destroying the window and WM_PAINT by validating it; every message gets 0.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM first, LPARAM second);
void WINAPI PostQuitMessage(int exitCode);
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM first, LPARAM second);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM first, LPARAM second);
SHORT WINAPI GetKeyState(int virtualKey);

// Message boxes: OK only; the icon flag picks how the box looks.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Painting.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);

// Drawing objects.
HDC WINAPI CreateCompatibleDC(HDC dc);
HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
HPEN WINAPI CreatePen(int style, int width, COLORREF color);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight,
                         DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                         DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                         DWORD pitchAndFamily, LPCSTR faceName);
HGDIOBJ WINAPI GetStockObject(int which);
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
BOOL WINAPI DeleteDC(HDC dc);
BOOL WINAPI DeleteObject(HGDIOBJ object);

// Raster operations.
BOOL WINAPI MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL WINAPI LineTo(HDC dc, int x, int y);
COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF WINAPI GetPixel(HDC dc, int x, int y);
BOOL WINAPI StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX,
                       int sourceY, int sourceWidth, int sourceHeight, DWORD rop);
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Text.
COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
int WINAPI SetBkMode(HDC dc, int mode);
BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);

#endif
