// Painting: invalid windows, paints, and the DCs handed out for a window's client area.

#include <memory>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/win_state.h"

namespace portable {

// Marks windows as needing a paint, hands out device contexts for their client areas, and sends a
// window's surface pixels to its host display window when a paint ends or a DC is released.
// InvalidateRect only sets the window's invalid flag; the paint comes later, when the owning
// thread's queue yields WM_PAINT, or at once through UpdateWindow. BeginPaint clears the flag and
// returns the class's own DC or a fresh one, which EndPaint or ReleaseDC deletes before
// presenting.
void Present(const std::shared_ptr<WindowRecord>& w)
{
    if (w->display != nullptr && w->surface != nullptr) {
        host::PresentDisplayWindow(w->display, w->surface->pixels.data(), w->surface->width,
                                   w->surface->height);
    }
}

} // namespace portable

using namespace portable;

BOOL WINAPI UpdateWindow(HWND handle)
{
    portable::LogCall("UpdateWindow");
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return FALSE;
    }
    // A window with nothing to paint, or owned by another thread, counts as updated; that thread
    // paints it when its queue yields WM_PAINT.
    if (!WantsPaint(*w) || !OnThisThread(*w)) {
        return TRUE;
    }
    WNDPROC proc = w->windowClass->proc;
    // The procedure calls BeginPaint, which takes this mutex again.
    lock.unlock();
    proc(handle, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND handle, const RECT* /*rect*/, BOOL /*erase*/)
{
    portable::LogCall("InvalidateRect");
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        if (handle == nullptr) {
            PORTABLE_UNSUPPORTED("invalidating every window");
        }
        return FALSE;
    }
    // The paint always covers the whole client area and never erases: the program draws every
    // pixel of it and its class has no background brush.
    w->invalid = true;
    bool wake = false;
    // Only another thread's window sets wake; its waiter is woken after unlocking so it looks at
    // its queue again.
    WakeOthers(*w, wake);
    lock.unlock();
    if (wake) {
        host::WakeDisplayWaiter();
    }
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND handle, const RECT* rect, HRGN /*region*/, UINT flags)
{
    portable::LogCallFormat("RedrawWindow", "0x%04X", flags);
    if ((flags & ~static_cast<UINT>(RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW)) != 0) {
        PORTABLE_UNSUPPORTED("redraw flags");
    }
    // RDW_ERASE is accepted but adds nothing, since InvalidateRect never erases.
    if ((flags & RDW_INVALIDATE) != 0 && InvalidateRect(handle, rect, FALSE) == FALSE) {
        return FALSE;
    }
    if ((flags & RDW_UPDATENOW) != 0) {
        UpdateWindow(handle);
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND handle, PAINTSTRUCT* paint)
{
    portable::LogCall("BeginPaint");
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr || paint == nullptr || !OnThisThread(*w)) {
        return nullptr;
    }
    // Cleared before drawing, so an InvalidateRect made while the procedure draws earns another
    // paint.
    w->invalid = false;
    HDC dc = w->ownDc;
    std::shared_ptr<Surface> surface = w->surface;
    int width = w->clientWidth;
    int height = w->clientHeight;
    lock.unlock();
    if (dc == nullptr) {
        // A fresh DC over the surface, which was copied under the lock; EndPaint deletes it.
        dc = CreateWindowDc(surface, true);
    }
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->fErase = FALSE;
    paint->rcPaint = RECT{0, 0, width, height};
    return dc;
}

BOOL WINAPI EndPaint(HWND handle, const PAINTSTRUCT* paint)
{
    portable::LogCall("EndPaint");
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr || paint == nullptr) {
        return FALSE;
    }
    // Only a fresh DC is deleted; the class's own DC keeps its settings for the next paint.
    if (paint->hdc != w->ownDc) {
        DeleteWindowDc(paint->hdc);
    }
    // What was drawn during the paint reaches the screen now.
    Present(w);
    return TRUE;
}

HDC WINAPI GetDC(HWND handle)
{
    portable::LogCall("GetDC");
    if (handle == nullptr) {
        // A null handle gives a screen DC, which ReleaseDC(nullptr, dc) deletes.
        return CreateScreenDc();
    }
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return nullptr;
    }
    if (w->ownDc != nullptr) {
        return w->ownDc;
    }
    std::shared_ptr<Surface> surface = w->surface;
    lock.unlock();
    return CreateWindowDc(surface, true);
}

int WINAPI ReleaseDC(HWND handle, HDC dc)
{
    portable::LogCall("ReleaseDC");
    if (handle == nullptr) {
        return DeleteScreenDc(dc) ? 1 : 0;
    }
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return 0;
    }
    if (dc != w->ownDc && !DeleteWindowDc(dc)) {
        return 0;
    }
    Present(w);
    return 1;
}
