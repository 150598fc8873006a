// The window service's records, and what every part of it does with them: finding a window,
// ending sends, and forgetting a window without its procedure. The other files of the service
// build on this one and call in one direction: classes and queues, then painting, then
// windows (win_state.h).

#include <atomic>
#include <memory>
#include <thread>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/win_state.h"

namespace portable {

// Never destroyed: timer threads may still send while the process exits.
WindowState& Windowing()
{
    static WindowState* state = new WindowState;
    return *state;
}

// Set when the main thread's thread-local objects are being destroyed: the process is ending
// through exit(), perhaps from inside the display library's own error handling, and calling
// back into that library could hang; the system takes the native windows with the process.
std::atomic<bool> processEnding{false};

void DropWindowSilently(const std::shared_ptr<WindowRecord>& w)
{
    w->destroying = true;
    AbortSends(*w->queue, w->handle);
    if (w->ownDc != nullptr) {
        DeleteWindowDc(w->ownDc);
        w->ownDc = nullptr;
    }
    if (w->display != nullptr && !processEnding.load()) {
        host::DestroyDisplayWindow(w->display);
    }
    w->display = nullptr;
    Windowing().windows.erase(w->handle);
}

std::shared_ptr<WindowRecord> Find(HWND handle)
{
    auto it = Windowing().windows.find(handle);
    return it != Windowing().windows.end() ? it->second : nullptr;
}

bool OnThisThread(const WindowRecord& w)
{
    return w.queue->thread == std::this_thread::get_id();
}

void AbortSends(ThreadQueue& queue, HWND onlyFor)
{
    bool any = false;
    for (auto it = queue.incoming.begin(); it != queue.incoming.end();) {
        if (onlyFor == nullptr || (*it)->window == onlyFor) {
            (*it)->result = 0;
            (*it)->done = true;
            it = queue.incoming.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any) {
        Windowing().sendDone.notify_all();
    }
}

} // namespace portable
