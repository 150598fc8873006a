// The message box: a small window of the layer's own, drawn with the layer's own text, with one
// OK button. Return, Space and Escape, a click on the button, or a close request dismiss it. It
// needs no helper program and no fonts of the display server, looks the same on every host, and
// being one more window of the program, a termination signal closes it like any other.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/portable/host_access.h"
#include "platform/windowing.h"

namespace {

// The system's name for its dialog class.
constexpr const char* kBoxClass = "#32770";
constexpr int kMargin = 16;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMark = 24;
constexpr int kLongestLine = 60;

struct Box {
    std::vector<std::string> lines;
    bool error = false;
    HFONT font = nullptr;
    int lineHeight = 0;
    int textWidth = 0;
    RECT button{};
    bool done = false;
};

// The box now up on this thread; a box shown from inside another's handling stacks on it.
thread_local Box* current = nullptr;

// Lines as given, long ones broken at blanks.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        while (static_cast<int>(line.size()) > kLongestLine) {
            size_t cut = line.rfind(' ', kLongestLine);
            if (cut == std::string::npos || cut == 0) {
                cut = kLongestLine;
            }
            lines.push_back(line.substr(0, cut));
            line = line.substr(line[cut] == ' ' ? cut + 1 : cut);
        }
        lines.push_back(line);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    RECT area{left, top, right, bottom};
    FillRect(dc, &area, brush);
    DeleteObject(brush);
}

void Paint(HWND window, const Box& box)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    Fill(dc, 0, 0, client.right, client.bottom, RGB(240, 240, 240));
    HGDIOBJ oldFont = SelectObject(dc, box.font);
    SetBkMode(dc, TRANSPARENT);
    int textLeft = kMargin;
    if (box.error) {
        // A red mark with a white bar, the error's sign.
        Fill(dc, kMargin, kMargin, kMargin + kMark, kMargin + kMark, RGB(200, 30, 30));
        Fill(dc, kMargin + 10, kMargin + 5, kMargin + 14, kMargin + 19, RGB(255, 255, 255));
        textLeft += kMark + 12;
    }
    SetTextColor(dc, RGB(0, 0, 0));
    int y = kMargin;
    for (const std::string& line : box.lines) {
        TextOutA(dc, textLeft, y, line.c_str(), static_cast<int>(line.size()));
        y += box.lineHeight;
    }
    const RECT& b = box.button;
    Fill(dc, b.left, b.top, b.right, b.bottom, RGB(0, 120, 215));
    Fill(dc, b.left + 2, b.top + 2, b.right - 2, b.bottom - 2, RGB(225, 225, 225));
    SIZE ok{};
    GetTextExtentPoint32A(dc, "OK", 2, &ok);
    TextOutA(dc, (b.left + b.right - ok.cx) / 2, (b.top + b.bottom - ok.cy) / 2, "OK", 2);
    SelectObject(dc, oldFont);
    EndPaint(window, &paint);
}

LRESULT CALLBACK BoxProc(HWND window, UINT message, WPARAM first, LPARAM second)
{
    Box* box = current;
    switch (message) {
    case WM_PAINT:
        if (box != nullptr) {
            Paint(window, *box);
            return 0;
        }
        break;
    case WM_KEYDOWN:
        if (first == VK_RETURN || first == VK_SPACE || first == VK_ESCAPE) {
            DestroyWindow(window);
        }
        return 0;
    case WM_LBUTTONUP: {
        const int x = static_cast<int16_t>(second & 0xFFFF);
        const int y = static_cast<int16_t>((second >> 16) & 0xFFFF);
        if (box != nullptr && x >= box->button.left && x < box->button.right &&
            y >= box->button.top && y < box->button.bottom) {
            DestroyWindow(window);
        }
        return 0;
    }
    case WM_DESTROY:
        if (box != nullptr) {
            box->done = true;
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, first, second);
}

// Measures the lines in the box's font.
void Measure(Box& box)
{
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, box.font);
    for (const std::string& line : box.lines) {
        SIZE size{};
        GetTextExtentPoint32A(screen, line.c_str(), static_cast<int>(line.size()), &size);
        box.textWidth = std::max(box.textWidth, static_cast<int>(size.cx));
        box.lineHeight = std::max(box.lineHeight, static_cast<int>(size.cy) + 4);
    }
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    if (box.lineHeight == 0) {
        box.lineHeight = 16;
    }
}

} // namespace

int WINAPI MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT type)
{
    portable::LogCall("MessageBoxA", text != nullptr ? text : "");
    Box box;
    box.lines = Lines(text != nullptr ? text : "");
    box.error = (type & 0xF0u) == static_cast<UINT>(MB_ICONERROR);
    box.font = CreateFontA(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, nullptr);
    Measure(box);

    const int textLeft = kMargin + (box.error ? kMark + 12 : 0);
    const int textHeight =
        std::max(static_cast<int>(box.lines.size()) * box.lineHeight, box.error ? kMark : 0);
    const int width =
        std::max({textLeft + box.textWidth + kMargin, kButtonWidth + 2 * kMargin, 240});
    const int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
    box.button = RECT{(width - kButtonWidth) / 2, height - kMargin - kButtonHeight,
                      (width + kButtonWidth) / 2, height - kMargin};

    WNDCLASSEXA boxClass{};
    boxClass.cbSize = sizeof boxClass;
    boxClass.lpfnWndProc = BoxProc;
    boxClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    boxClass.lpszClassName = kBoxClass;
    // Already there from an earlier box: that one serves.
    RegisterClassExA(&boxClass);

    // Centred in the work area of the first monitor; the frame comes on top of the client size.
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoA(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        const RECT& work = monitor.rcWork;
        x = std::max(static_cast<int>(work.left),
                     static_cast<int>(work.left + work.right - width) / 2);
        y = std::max(static_cast<int>(work.top),
                     static_cast<int>(work.top + work.bottom - height) / 2);
    }
    Box* outer = current;
    current = &box;
    HWND window = CreateWindowExA(0, kBoxClass, caption != nullptr ? caption : "Error",
                                  WS_CAPTION | WS_SYSMENU, x, y, width, height, nullptr, nullptr,
                                  nullptr, nullptr);
    int result = 0;
    if (window != nullptr) {
        // Made at its client size: grow it by the frame the host gave it.
        RECT outerRect;
        RECT client;
        GetWindowRect(window, &outerRect);
        GetClientRect(window, &client);
        MoveWindow(window, outerRect.left, outerRect.top,
                   outerRect.right - outerRect.left + width - client.right,
                   outerRect.bottom - outerRect.top + height - client.bottom, FALSE);
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        MSG message{};
        while (!box.done) {
            const BOOL got = GetMessageA(&message, nullptr, 0, 0);
            if (got == 0) {
                // The quit is the caller's: put it back for its own loop.
                DestroyWindow(window);
                PostQuitMessage(static_cast<int>(message.wParam));
                break;
            }
            if (got > 0) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
        result = IDOK;
    }
    current = outer;
    if (box.font != nullptr) {
        DeleteObject(box.font);
    }
    return result;
}
