// Windows: creation and destruction, frames, position, show state, the monitor a window is on,
// and the default window procedure.

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/win_state.h"

namespace portable {

// Returns the windowing state to empty: each window is dropped without messages to its procedure,
// each queue is closed and its pending sends aborted, and queues and classes are forgotten.
void ResetWindowing()
{
    Lock lock(Windowing().mutex);
    // The windows are gathered into a separate list first, so that dropping them cannot disturb
    // the walk over the map.
    std::vector<std::shared_ptr<WindowRecord>> all;
    for (auto& [handle, w] : Windowing().windows) {
        all.push_back(w);
    }
    for (auto& w : all) {
        DropWindowSilently(w);
    }
    for (auto& queue : Windowing().queues) {
        queue->closed = true;
        AbortSends(*queue, nullptr);
    }
    Windowing().queues.clear();
    Windowing().classes.clear();
    // The epoch goes up once per reset.
    ++Windowing().epoch;
}

} // namespace portable

using namespace portable;

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR caption, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param)
{
    portable::LogCall("CreateWindowExA", caption != nullptr ? caption : "");
    // Only top-level windows are created.
    if (parent != nullptr || menu != nullptr) {
        PORTABLE_UNSUPPORTED("child windows and menus");
        return nullptr;
    }
    if (className == nullptr || IsResourceId(className)) {
        return nullptr;
    }
    Lock lock(Windowing().mutex);
    // Class names are stored lowercased, so the lookup ignores case.
    auto found = Windowing().classes.find(Lower(className));
    if (found == Windowing().classes.end()) {
        return nullptr;
    }
    auto w = std::make_shared<WindowRecord>();
    w->windowClass = found->second;
    w->caption = caption != nullptr ? caption : "";
    w->style = style;
    w->queue = CurrentQueue();
    // Creating a window reopens its thread's queue, which ResetWindowing may have closed.
    w->queue->closed = false;
    // The height is ignored here: CW_USEDEFAULT as width means an outer size of 640 by 480.
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    host::DisplayFrame frame = host::ExpectedDisplayFrame();
    // The caller gives the outer size; the client area is that minus the expected frame, never
    // below zero. With a 4-pixel border and a 20-pixel caption, 208 by 324 gives 200 by 300.
    w->clientWidth = std::max(0, width - frame.left - frame.right);
    w->clientHeight = std::max(0, height - frame.top - frame.bottom);
    host::DisplayWindowParams params{w->caption.c_str(),
                                     x == CW_USEDEFAULT ? host::kDefaultPosition : x + frame.left,
                                     x == CW_USEDEFAULT ? host::kDefaultPosition : y + frame.top,
                                     w->clientWidth,
                                     w->clientHeight,
                                     LargestImage(w->windowClass->icon)};
    // On failure nothing has been registered yet, so returning null leaves no trace.
    w->display = host::CreateDisplayWindow(params);
    if (w->display == nullptr) {
        return nullptr;
    }
    // Some hosts learn the real frame only once the window exists; keep the outer size.
    host::DisplayFrame real = host::DisplayWindowFrame(w->display);
    // If the real frame differs, the client area is recomputed from the same outer size, and the
    // window is resized in place at its current position.
    if (real.left != frame.left || real.top != frame.top || real.right != frame.right ||
        real.bottom != frame.bottom) {
        int cx = 0;
        int cy = 0;
        host::DisplayWindowPosition(w->display, &cx, &cy);
        w->clientWidth = std::max(0, width - real.left - real.right);
        w->clientHeight = std::max(0, height - real.top - real.bottom);
        host::MoveDisplayWindow(w->display, cx, cy, w->clientWidth, w->clientHeight);
    }
    w->surface = MakeSurface(w->clientWidth, w->clientHeight);
    // Either class style gives the window one device context of its own, bound to its surface.
    if ((w->windowClass->style & (CS_OWNDC | CS_CLASSDC)) != 0) {
        w->ownDc = CreateWindowDc(w->surface, false);
    }
    // Handles advance by 4 from a shared counter, so each window gets a new value.
    w->handle = reinterpret_cast<HWND>(Windowing().nextHandle);
    Windowing().nextHandle += 4;
    Windowing().windows[w->handle] = w;
    HWND handle = w->handle;
    WNDPROC proc = w->windowClass->proc;
    CREATESTRUCTA create{
        param,   instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        caption, className, exStyle};
    // The procedure runs without the mutex held, so any calls it makes back into these functions
    // take the mutex themselves.
    lock.unlock();
    // The window procedure sees WM_CREATE before the caller gets the handle.
    if (proc(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

BOOL WINAPI DestroyWindow(HWND handle)
{
    portable::LogCall("DestroyWindow");
    Lock lock(Windowing().mutex);
    // Destruction fails for an unknown handle, a window already being destroyed (for example
    // DestroyWindow called again from its own WM_DESTROY), or a call from a thread other than the
    // window's.
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr || w->destroying || !OnThisThread(*w)) {
        return FALSE;
    }
    // From here on, sends from other threads return 0: a timer thread blocked on this window
    // must not wait for a destruction that may be waiting for it.
    w->destroying = true;
    AbortSends(*w->queue, handle);
    WNDPROC proc = w->windowClass->proc;
    lock.unlock();
    // WM_DESTROY runs without the mutex held, so the procedure can call back into these functions.
    proc(handle, WM_DESTROY, 0, 0);
    lock.lock();
    // Messages posted to this window, including any posted while WM_DESTROY ran, are discarded
    // rather than delivered to a dead handle.
    auto& posted = w->queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [&](const MSG& m) { return m.hwnd == handle; }),
                 posted.end());
    // A second abort catches sends that arrived while the procedure ran unlocked.
    AbortSends(*w->queue, handle);
    DropWindowSilently(w);
    return TRUE;
}

// The default handling the program leaves to the system: closing destroys the window, and a
// paint the procedure did not do still validates the client area.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM /*first*/, LPARAM /*second*/)
{
    LogMessage("DefWindowProcA", message);
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    // Every other message is accepted and ignored.
    default:
        return 0;
    }
}

BOOL WINAPI IsWindow(HWND handle)
{
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    return w != nullptr ? TRUE : FALSE;
}

BOOL WINAPI ShowWindow(HWND handle, int showCommand)
{
    portable::LogCallFormat("ShowWindow", "%d", showCommand);
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return FALSE;
    }
    // The return value is the previous visibility, not whether this call succeeded.
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    bool minimised = showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE ||
                     showCommand == SW_SHOWMINNOACTIVE;
    // Any command other than SW_HIDE, minimising ones included, leaves the window visible.
    w->visible = showCommand != SW_HIDE;
    if (w->visible && !wasVisible) {
        // A window that becomes visible is marked for a full repaint.
        w->invalid = true;
    }
    host::ShowDisplayWindow(w->display, w->visible, minimised);
    return wasVisible;
}

BOOL WINAPI GetWindowRect(HWND handle, RECT* rect)
{
    portable::LogCall("GetWindowRect");
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr || rect == nullptr) {
        return FALSE;
    }
    // Asked afresh each time: the user may have moved the window, and a frame may have appeared.
    int x = 0;
    int y = 0;
    host::DisplayWindowPosition(w->display, &x, &y);
    host::DisplayFrame frame = host::DisplayWindowFrame(w->display);
    *rect = RECT{x - frame.left, y - frame.top, x + w->clientWidth + frame.right,
                 y + w->clientHeight + frame.bottom};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND handle, RECT* rect)
{
    portable::LogCall("GetClientRect");
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr || rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{0, 0, w->clientWidth, w->clientHeight};
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint)
{
    portable::LogCallFormat("MoveWindow", "%d %d %d %d", x, y, width, height);
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return FALSE;
    }
    // As in CreateWindowExA, the given size is the outer one, and the frame is taken from the
    // display as it is now.
    host::DisplayFrame frame = host::DisplayWindowFrame(w->display);
    int clientWidth = std::max(0, width - frame.left - frame.right);
    int clientHeight = std::max(0, height - frame.top - frame.bottom);
    if (clientWidth != w->clientWidth || clientHeight != w->clientHeight) {
        // Keep what fits of the old pixels; the rest starts black.
        std::shared_ptr<Surface> fresh = MakeSurface(clientWidth, clientHeight);
        // Rows and columns are copied up to the smaller of the old and new sizes, since each row
        // of the surface lies at row times width.
        for (int row = 0; row < std::min(clientHeight, w->surface->height); ++row) {
            auto from = w->surface->pixels.begin() + row * w->surface->width;
            std::copy(from, from + std::min(clientWidth, w->surface->width),
                      fresh->pixels.begin() + row * clientWidth);
        }
        w->surface = fresh;
        w->clientWidth = clientWidth;
        w->clientHeight = clientHeight;
        if (w->ownDc != nullptr) {
            // An own device context is pointed at the new surface; otherwise it would keep drawing
            // into the old one.
            RetargetWindowDc(w->ownDc, fresh);
        }
    }
    // The display is given the client origin, which lies inside the frame from the outer x and y.
    host::MoveDisplayWindow(w->display, x + frame.left, y + frame.top, clientWidth, clientHeight);
    bool wake = false;
    if (repaint) {
        w->invalid = true;
        // WakeOthers sets wake when the display waiter must be woken; the wake itself happens
        // after the mutex is released.
        WakeOthers(*w, wake);
    }
    lock.unlock();
    if (wake) {
        host::WakeDisplayWaiter();
    }
    return TRUE;
}

HMONITOR WINAPI MonitorFromWindow(HWND handle, DWORD flags)
{
    portable::LogCall("MonitorFromWindow");
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    // An unknown window is passed to the display as null, which then chooses the monitor.
    int monitor = host::DisplayMonitorOf(w != nullptr ? w->display : nullptr);
    if (monitor < 0 || (w == nullptr && flags == MONITOR_DEFAULTTONULL)) {
        return nullptr;
    }
    // The handle is the monitor's number, counted from 1 so that none is null.
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(monitor) + 1);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info)
{
    portable::LogCall("GetMonitorInfoA");
    if (monitor == nullptr || info == nullptr || info->cbSize < sizeof(MONITORINFO)) {
        return FALSE;
    }
    host::DisplayArea whole{};
    host::DisplayArea work{};
    // Undoes MonitorFromWindow's offset: handle 1 becomes monitor 0.
    if (!host::DisplayMonitorBounds(static_cast<int>(reinterpret_cast<uintptr_t>(monitor) - 1),
                                    &whole, &work)) {
        return FALSE;
    }
    info->rcMonitor = RECT{whole.left, whole.top, whole.right, whole.bottom};
    info->rcWork = RECT{work.left, work.top, work.right, work.bottom};
    // MONITORINFOF_PRIMARY for the first.
    info->dwFlags = reinterpret_cast<uintptr_t>(monitor) == 1 ? 1u : 0u;
    return TRUE;
}
