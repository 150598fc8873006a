#pragma once

// The window service's shared state, between its files. They call in one direction, each only
// into those before it:
//   win_state.cpp    the records, finding a window, ending sends, forgetting a window
//   win_classes.cpp  classes, icons and the instance handle
//   win_queue.cpp    per-thread queues, sending and posting, host events, key state
//   win_paint.cpp    invalid windows, paints and the DCs handed out for a client area
//   win_windows.cpp  creating and destroying windows, frames, position, show state, monitors,
//                    and the default window procedure, which closes and paints them
// Windows sit on top since they are made with a class, on a thread's queue, and painted;
// the queue only hands messages to procedures and never makes, destroys or paints a window.
//
// Locks
// - One mutex, WindowState::mutex, guards everything below.
// - It is released around every call of a window procedure (and around host event polling and
//   waiting), since a procedure calls back into the layer and may send to another thread,
//   whose procedure may send back: holding it there would deadlock. Whatever was looked up
//   before such a call is looked up again after it.
// - Lock order: WindowState::mutex, then GdiMutex() (window DCs are made and deleted with the
//   window mutex held, as DropWindowSilently does). Never take WindowState::mutex while
//   holding GdiMutex().
// - Host display calls are made with WindowState::mutex held, except PollDisplayEvent,
//   WaitDisplayEvent and WakeDisplayWaiter, which may block or come from another thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/host_access.h"
#include "platform/windowing.h"

struct IconImage;
struct IconResource;

namespace portable {

struct ClassRecord {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HICON icon = nullptr;
};

struct SentMessage {
    HWND window;
    UINT message;
    WPARAM first;
    LPARAM second;
    LRESULT result = 0;
    bool done = false;
};

struct ThreadQueue {
    std::thread::id thread;
    std::deque<MSG> posted;
    std::deque<SentMessage*> incoming;
    bool quit = false;
    int quitCode = 0;
    // The thread left its message loop (or ended): sends to its windows return 0 at once.
    bool closed = false;
    // Per virtual key: 0x80 while down, 0x01 toggled by each press.
    std::array<uint8_t, 256> keys{};
};

struct WindowRecord {
    HWND handle = nullptr;
    std::shared_ptr<ClassRecord> windowClass;
    std::string caption;
    DWORD style = 0;
    std::shared_ptr<ThreadQueue> queue;
    host::DisplayWindow* display = nullptr;
    int clientWidth = 0;
    int clientHeight = 0;
    std::shared_ptr<Surface> surface;
    // Classes with CS_OWNDC or CS_CLASSDC keep one DC whose settings last between paints.
    HDC ownDc = nullptr;
    bool visible = false;
    // Minimised or unmapped by the system: nothing is painted, the invalid area waits.
    bool concealed = false;
    bool invalid = true;
    bool destroying = false;
};

inline bool WantsPaint(const WindowRecord& w)
{
    return w.visible && !w.concealed && w.invalid && !w.destroying;
}

struct WindowState {
    std::mutex mutex;
    std::condition_variable sendDone;
    std::map<std::string, std::shared_ptr<ClassRecord>> classes;
    std::map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::vector<std::shared_ptr<ThreadQueue>> queues;
    uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC000;
    unsigned epoch = 0;
};

WindowState& Windowing();

using Lock = std::unique_lock<std::mutex>;

// Set when the main thread's thread-local objects are being destroyed: the process is ending
// through exit(), perhaps from inside the display library's own error handling, and calling
// back into that library could hang; the system takes the native windows with the process.
extern std::atomic<bool> processEnding;

// Everything below is called with WindowState::mutex held, unless it takes a Lock.

// Records (win_state.cpp).
std::shared_ptr<WindowRecord> Find(HWND handle);
bool OnThisThread(const WindowRecord& w);
// Ends the sends waiting on `queue` (those for `onlyFor` alone, when given) with result 0.
void AbortSends(ThreadQueue& queue, HWND onlyFor);
// Forgets the window without calling its procedure.
void DropWindowSilently(const std::shared_ptr<WindowRecord>& w);

// Classes and icons (win_classes.cpp).
std::string Lower(const char* text);
bool IsResourceId(LPCSTR name);
const IconResource* IconTable(int* count);
const IconImage* LargestImage(HICON icon);

// Queues (win_queue.cpp).
// The calling thread's queue, made on first use.
const std::shared_ptr<ThreadQueue>& CurrentQueue();
// A thread that had a queue ends: its windows go without their procedures being called.
void OnThreadExit(const std::shared_ptr<ThreadQueue>& queue);
void WakeOthers(const WindowRecord& w, bool& wake);
// Posts to the window's queue; returns whether another thread must be woken.
bool Post(const std::shared_ptr<WindowRecord>& w, UINT message, WPARAM first, LPARAM second);
void PumpHost(Lock& lock);
void ProcessSent(Lock& lock, const std::shared_ptr<ThreadQueue>& queue);
enum class Got { Nothing, Message, Quit };
Got Look(Lock& lock, const std::shared_ptr<ThreadQueue>& queue, MSG* out, HWND filter, UINT first,
         UINT last, bool remove);
bool HasWork(const std::shared_ptr<ThreadQueue>& queue);
void LogMessage(const char* operation, UINT message);

// Painting (win_paint.cpp): shows the window's client pixels.
void Present(const std::shared_ptr<WindowRecord>& w);

} // namespace portable
