// Per-thread message queues, messages sent across threads, host events turned into messages,
// and key state.
//
// Every thread that creates a window gets a message queue. Messages sent from another thread
// wait in the receiver's queue until it retrieves or waits for messages; the sender blocks until
// then, or returns 0 at once when the window is being destroyed or its thread has left its
// message loop, so a timer thread can never hang on a window that is gone.

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/portable/win_state.h"

namespace portable {
namespace {

// Static initialisation runs on the main thread.
const std::thread::id mainThread = std::this_thread::get_id();

struct ThreadLink {
    unsigned epoch = ~0u;
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadLink()
    {
        if (std::this_thread::get_id() == mainThread) {
            processEnding.store(true);
        }
        if (queue != nullptr) {
            OnThreadExit(queue);
        }
    }
};

thread_local ThreadLink threadLink;

bool Matches(HWND filter, UINT first, UINT last, const MSG& msg)
{
    if (filter != nullptr && msg.hwnd != filter) {
        return false;
    }
    return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

void NoteKey(ThreadQueue& queue, const MSG& msg)
{
    uint8_t& state = queue.keys[msg.wParam & 0xFFu];
    if (msg.message == WM_KEYDOWN) {
        if ((state & 0x80) == 0) {
            state ^= 0x01;
        }
        state |= 0x80;
    } else if (msg.message == WM_KEYUP) {
        state &= static_cast<uint8_t>(~0x80);
    }
}

} // namespace

// The calling thread's queue, made on first use; call with the state locked.
const std::shared_ptr<ThreadQueue>& CurrentQueue()
{
    if (threadLink.queue == nullptr || threadLink.epoch != Windowing().epoch) {
        threadLink.queue = std::make_shared<ThreadQueue>();
        threadLink.queue->thread = std::this_thread::get_id();
        threadLink.epoch = Windowing().epoch;
        Windowing().queues.push_back(threadLink.queue);
    }
    return threadLink.queue;
}

void OnThreadExit(const std::shared_ptr<ThreadQueue>& queue)
{
    Lock lock(Windowing().mutex);
    queue->closed = true;
    AbortSends(*queue, nullptr);
    std::vector<std::shared_ptr<WindowRecord>> owned;
    for (auto& [handle, w] : Windowing().windows) {
        if (w->queue == queue) {
            owned.push_back(w);
        }
    }
    for (auto& w : owned) {
        DropWindowSilently(w);
    }
    auto& queues = Windowing().queues;
    queues.erase(std::remove(queues.begin(), queues.end(), queue), queues.end());
}

void WakeOthers(const WindowRecord& w, bool& wake)
{
    if (!OnThisThread(w)) {
        wake = true;
    }
}

// Posts to the window's queue; returns whether another thread must be woken.
bool Post(const std::shared_ptr<WindowRecord>& w, UINT message, WPARAM first, LPARAM second)
{
    w->queue->posted.push_back(MSG{w->handle, message, first, second, 0, POINT{0, 0}});
    bool wake = false;
    WakeOthers(*w, wake);
    return wake;
}

// Host events become queue messages for their window, as the keyboard and frame would post
// them; returns whether another thread must be woken.
bool Route(const host::DisplayEvent& event)
{
    if (event.kind == host::DisplayEventKind::QuitRequest) {
        // Every window is asked to close, as a user would close each one; each then ends in
        // its usual order.
        bool wake = false;
        for (auto& [handle, w] : Windowing().windows) {
            if (!w->destroying) {
                wake = Post(w, WM_CLOSE, 0, 0) || wake;
            }
        }
        return wake;
    }
    std::shared_ptr<WindowRecord> target;
    for (auto& [handle, w] : Windowing().windows) {
        if (w->display == event.window && !w->destroying) {
            target = w;
        }
    }
    if (target == nullptr) {
        return false;
    }
    auto key = static_cast<WPARAM>(event.virtualKey & 0xFFu);
    switch (event.kind) {
    case host::DisplayEventKind::KeyDown:
        return Post(target, WM_KEYDOWN, key, event.repeat ? (1 | (1 << 30)) : 1);
    case host::DisplayEventKind::KeyUp:
        return Post(target, WM_KEYUP, key,
                    static_cast<LPARAM>(1 | (1u << 30) | (static_cast<LPARAM>(1) << 31)));
    case host::DisplayEventKind::CloseRequest:
        return Post(target, WM_CLOSE, 0, 0);
    case host::DisplayEventKind::ButtonUp:
        // Client coordinates in the low and high words, as the system packs them.
        return Post(target, WM_LBUTTONUP, 0,
                    static_cast<LPARAM>((static_cast<uint32_t>(event.y & 0xFFFF) << 16) |
                                        static_cast<uint32_t>(event.x & 0xFFFF)));
    case host::DisplayEventKind::Concealed:
        target->concealed = true;
        return false;
    case host::DisplayEventKind::Revealed:
        // The whole client area is new to the screen.
        target->concealed = false;
        [[fallthrough]];
    case host::DisplayEventKind::Exposed: {
        target->invalid = true;
        bool wake = false;
        WakeOthers(*target, wake);
        return wake;
    }
    case host::DisplayEventKind::QuitRequest:
        break;
    }
    return false;
}

void PumpHost(Lock& lock)
{
    bool wake = false;
    for (;;) {
        host::DisplayEvent event{};
        lock.unlock();
        bool got = host::PollDisplayEvent(&event);
        lock.lock();
        if (!got) {
            break;
        }
        wake = Route(event) || wake;
    }
    if (wake) {
        host::WakeDisplayWaiter();
    }
}

void ProcessSent(Lock& lock, const std::shared_ptr<ThreadQueue>& queue)
{
    while (!queue->incoming.empty()) {
        SentMessage* sent = queue->incoming.front();
        queue->incoming.pop_front();
        std::shared_ptr<WindowRecord> w = Find(sent->window);
        if (w == nullptr || w->destroying) {
            sent->done = true;
            Windowing().sendDone.notify_all();
            continue;
        }
        WNDPROC proc = w->windowClass->proc;
        lock.unlock();
        LRESULT result = proc(sent->window, sent->message, sent->first, sent->second);
        lock.lock();
        sent->result = result;
        sent->done = true;
        Windowing().sendDone.notify_all();
    }
}

// One look at the queue in the order the system keeps: sent messages are handled first, then
// posted messages, then the quit request, then paints of invalid windows.
Got Look(Lock& lock, const std::shared_ptr<ThreadQueue>& queue, MSG* out, HWND filter, UINT first,
         UINT last, bool remove)
{
    ProcessSent(lock, queue);
    PumpHost(lock);
    ProcessSent(lock, queue);
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
        if (Matches(filter, first, last, *it)) {
            *out = *it;
            if (remove) {
                queue->posted.erase(it);
                NoteKey(*queue, *out);
            }
            return Got::Message;
        }
    }
    if (queue->quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, 0, POINT{0, 0}};
        if (remove) {
            queue->quit = false;
        }
        return Got::Quit;
    }
    for (auto& [handle, w] : Windowing().windows) {
        MSG paint{handle, WM_PAINT, 0, 0, 0, POINT{0, 0}};
        if (w->queue == queue && WantsPaint(*w) && Matches(filter, first, last, paint)) {
            *out = paint;
            return Got::Message;
        }
    }
    return Got::Nothing;
}

bool HasWork(const std::shared_ptr<ThreadQueue>& queue)
{
    if (!queue->posted.empty() || queue->quit || !queue->incoming.empty()) {
        return true;
    }
    return std::any_of(Windowing().windows.begin(), Windowing().windows.end(),
                       [&](const auto& entry) {
                           const WindowRecord& w = *entry.second;
                           return w.queue == queue && WantsPaint(w);
                       });
}

void LogMessage(const char* operation, UINT message)
{
    portable::LogCallFormat(operation, "0x%04X", message);
}

} // namespace portable

using namespace portable;

BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT removeFlags)
{
    portable::LogCall("PeekMessageA");
    Lock lock(Windowing().mutex);
    const std::shared_ptr<ThreadQueue>& queue = CurrentQueue();
    queue->closed = false;
    MSG found{};
    Got got = Look(lock, queue, &found, window, first, last, (removeFlags & PM_REMOVE) != 0);
    if (got == Got::Nothing) {
        return FALSE;
    }
    if (msg != nullptr) {
        *msg = found;
    }
    return TRUE;
}

BOOL WINAPI GetMessageA(MSG* msg, HWND window, UINT first, UINT last)
{
    portable::LogCall("GetMessageA");
    Lock lock(Windowing().mutex);
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    queue->closed = false;
    for (;;) {
        MSG found{};
        Got got = Look(lock, queue, &found, window, first, last, true);
        if (got != Got::Nothing) {
            if (msg != nullptr) {
                *msg = found;
            }
            if (got == Got::Quit) {
                // The loop ends here; nobody will handle sends to this thread's windows now.
                queue->closed = true;
                AbortSends(*queue, nullptr);
                return FALSE;
            }
            return TRUE;
        }
        lock.unlock();
        host::WaitDisplayEvent();
        lock.lock();
    }
}

BOOL WINAPI TranslateMessage(const MSG* msg)
{
    portable::LogCall("TranslateMessage");
    // No character messages are made: the program only reads key-downs.
    return msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ? TRUE
                                                                                      : FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg)
{
    if (msg == nullptr) {
        return 0;
    }
    LogMessage("DispatchMessageA", msg->message);
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(msg->hwnd);
    if (w == nullptr || !OnThisThread(*w)) {
        return 0;
    }
    WNDPROC proc = w->windowClass->proc;
    lock.unlock();
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI WaitMessage()
{
    portable::LogCall("WaitMessage");
    Lock lock(Windowing().mutex);
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    queue->closed = false;
    for (;;) {
        ProcessSent(lock, queue);
        PumpHost(lock);
        if (HasWork(queue)) {
            return TRUE;
        }
        lock.unlock();
        host::WaitDisplayEvent();
        lock.lock();
    }
}

void WINAPI PostQuitMessage(int exitCode)
{
    portable::LogCallFormat("PostQuitMessage", "%d", exitCode);
    Lock lock(Windowing().mutex);
    const std::shared_ptr<ThreadQueue>& queue = CurrentQueue();
    queue->quit = true;
    queue->quitCode = exitCode;
}

LRESULT WINAPI SendMessageA(HWND handle, UINT message, WPARAM first, LPARAM second)
{
    LogMessage("SendMessageA", message);
    Lock lock(Windowing().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return 0;
    }
    if (OnThisThread(*w)) {
        WNDPROC proc = w->windowClass->proc;
        lock.unlock();
        return proc(handle, message, first, second);
    }
    if (w->destroying || w->queue->closed) {
        return 0;
    }
    SentMessage sent{handle, message, first, second};
    w->queue->incoming.push_back(&sent);
    lock.unlock();
    host::WakeDisplayWaiter();
    lock.lock();
    Windowing().sendDone.wait(lock, [&] { return sent.done; });
    return sent.result;
}

BOOL WINAPI PostMessageA(HWND handle, UINT message, WPARAM first, LPARAM second)
{
    LogMessage("PostMessageA", message);
    Lock lock(Windowing().mutex);
    bool wake = false;
    if (handle == nullptr) {
        CurrentQueue()->posted.push_back(MSG{nullptr, message, first, second, 0, POINT{0, 0}});
    } else {
        std::shared_ptr<WindowRecord> w = Find(handle);
        if (w == nullptr || w->destroying) {
            return FALSE;
        }
        wake = Post(w, message, first, second);
    }
    lock.unlock();
    if (wake) {
        host::WakeDisplayWaiter();
    }
    return TRUE;
}

SHORT WINAPI GetKeyState(int virtualKey)
{
    portable::LogCall("GetKeyState");
    Lock lock(Windowing().mutex);
    uint8_t state = CurrentQueue()->keys[static_cast<unsigned>(virtualKey) & 0xFFu];
    // High bit of the 16-bit result while held, low bit toggled by each press.
    auto value = static_cast<uint16_t>(((state & 0x80) != 0 ? 0xFF80u : 0u) | (state & 0x01u));
    return static_cast<SHORT>(value);
}
