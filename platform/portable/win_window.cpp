// Window classes, windows, message queues, sent messages, painting and key state.
//
// Every thread that creates a window gets a message queue. Messages sent from another thread
// wait in the receiver's queue until it retrieves or waits for messages; the sender blocks until
// then, or returns 0 at once when the window is being destroyed or its thread has left its
// message loop, so a timer thread can never hang on a window that is gone.

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/portable/gdi_internal.h"
#include "platform/portable/host_access.h"
#include "platform/portable/resources.h"
#include "platform/portable/win_internal.h"

// No icons unless the program links a table of its own.
extern "C" __attribute__((weak)) const IconResource* tovaliskIconResources(int* count)
{
    *count = 0;
    // Returning null with a zero count makes IconTable report an empty table, so LoadIconA finds
    // no icon and windows are created without one.
    return nullptr;
}

namespace portable {
namespace {

// One registered class, shared by the class map and by each window made from it, so a window's
// windowClass stays usable even after ResetWindowing clears the map.
struct ClassRecord {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HICON icon = nullptr;
};

// Lives on the sender's stack in SendMessageA while the receiver's queue holds a pointer to it;
// the receiver or AbortSends sets result and done under the mutex and then signals sendDone.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM first;
    LPARAM second;
    LRESULT result = 0;
    bool done = false;
};

// Per-thread state, created by CurrentQueue and shared by every window that thread creates; all
// fields are read and written with the state mutex held.
struct ThreadQueue {
    std::thread::id thread;
    std::deque<MSG> posted;
    std::deque<SentMessage*> incoming;
    // Set by PostQuitMessage and reported by Look as WM_QUIT only once no posted message matches;
    // a removing look clears it.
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
    // The creating thread's queue; it decides which thread may run the window procedure directly
    // and where posts and sends for this window go.
    std::shared_ptr<ThreadQueue> queue;
    host::DisplayWindow* display = nullptr;
    int clientWidth = 0;
    int clientHeight = 0;
    // The pixel buffer that window DCs draw into and Present copies to the host window; MoveWindow
    // replaces it when the client size changes.
    std::shared_ptr<Surface> surface;
    // Classes with CS_OWNDC or CS_CLASSDC keep one DC whose settings last between paints.
    HDC ownDc = nullptr;
    bool visible = false;
    // Minimised or unmapped by the system: nothing is painted, the invalid area waits.
    bool concealed = false;
    // Starts true so the first time the window becomes visible it gets a WM_PAINT.
    bool invalid = true;
    // Set before WM_DESTROY is sent; from then on posts are refused, cross-thread sends return 0
    // and the window is neither painted nor targeted by host events.
    bool destroying = false;
};

// Used by Look to synthesise WM_PAINT, by HasWork to end WaitMessage and by UpdateWindow to decide
// whether to paint now.
bool WantsPaint(const WindowRecord& w)
{
    return w.visible && !w.concealed && w.invalid && !w.destroying;
}

// Everything here is guarded by mutex; sendDone is waited on by every blocked sender, so each
// completion notifies all of them.
struct State {
    std::mutex mutex;
    std::condition_variable sendDone;
    std::map<std::string, std::shared_ptr<ClassRecord>> classes;
    std::map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::vector<std::shared_ptr<ThreadQueue>> queues;
    uintptr_t nextHandle = 0x10010;
    ATOM nextAtom = 0xC000;
    // Bumped by ResetWindowing; a thread whose cached epoch differs gets a fresh queue on its next
    // call instead of reusing one that was closed and dropped.
    unsigned epoch = 0;
};

// Never destroyed: timer threads may still send while the process exits.
State& S()
{
    // A function-local static is initialised once even if several threads call this first at the
    // same time.
    static State* state = new State;
    return *state;
}

using Lock = std::unique_lock<std::mutex>;

// Completes queued sends with result 0; a null onlyFor completes every send to the queue,
// otherwise only those for that window. Entries are erased before their senders can wake, so none
// can be handled twice.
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
        S().sendDone.notify_all();
    }
}

// Set when the main thread's thread-local objects are being destroyed: the process is ending
// through exit(), perhaps from inside the display library's own error handling, and calling
// back into that library could hang; the system takes the native windows with the process.
std::atomic<bool> processEnding{false};

// Removes a window without sending WM_DESTROY; the caller holds the lock. Erasing from the map
// drops only the map's reference, so callers still holding a shared pointer can keep using the
// record.
void DropWindowSilently(const std::shared_ptr<WindowRecord>& w)
{
    w->destroying = true;
    AbortSends(*w->queue, w->handle);
    if (w->ownDc != nullptr) {
        DeleteWindowDc(w->ownDc);
        w->ownDc = nullptr;
    }
    // A null display is skipped, and while the process is ending the host window is left to the
    // system.
    if (w->display != nullptr && !processEnding.load()) {
        host::DestroyDisplayWindow(w->display);
    }
    w->display = nullptr;
    S().windows.erase(w->handle);
}

void OnThreadExit(const std::shared_ptr<ThreadQueue>& queue);

// Static initialisation runs on the main thread.
const std::thread::id mainThread = std::this_thread::get_id();

// Its destructor runs when a thread ends, which is how a thread's windows and pending sends are
// cleaned up without the program asking.
struct ThreadLink {
    // Starts at a value the state epoch would reach only after wrapping, so a thread's first call
    // is treated as stale.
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

// The calling thread's queue, made on first use; call with the state locked.
const std::shared_ptr<ThreadQueue>& CurrentQueue()
{
    // A new queue is made on first use and after a reset; the old one, already closed and removed
    // from queues by ResetWindowing, is released here.
    if (threadLink.queue == nullptr || threadLink.epoch != S().epoch) {
        threadLink.queue = std::make_shared<ThreadQueue>();
        threadLink.queue->thread = std::this_thread::get_id();
        threadLink.epoch = S().epoch;
        S().queues.push_back(threadLink.queue);
    }
    return threadLink.queue;
}

// Closing first makes later sends from other threads return 0 at once, and aborting releases
// senders already waiting on this dying thread.
void OnThreadExit(const std::shared_ptr<ThreadQueue>& queue)
{
    Lock lock(S().mutex);
    queue->closed = true;
    AbortSends(*queue, nullptr);
    // Owned windows are collected first because DropWindowSilently erases from the map being
    // walked.
    std::vector<std::shared_ptr<WindowRecord>> owned;
    for (auto& [handle, w] : S().windows) {
        if (w->queue == queue) {
            owned.push_back(w);
        }
    }
    for (auto& w : owned) {
        DropWindowSilently(w);
    }
    auto& queues = S().queues;
    queues.erase(std::remove(queues.begin(), queues.end(), queue), queues.end());
}

// Returns a shared copy so the record stays alive after the lock is released, even if the window
// is dropped meanwhile.
std::shared_ptr<WindowRecord> Find(HWND handle)
{
    auto it = S().windows.find(handle);
    return it != S().windows.end() ? it->second : nullptr;
}

bool OnThisThread(const WindowRecord& w)
{
    return w.queue->thread == std::this_thread::get_id();
}

// Class names are matched without regard to case: "MainWnd" and "MAINWND" both become the key
// "mainwnd".
std::string Lower(const char* text)
{
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// A pointer whose value fits in 16 bits is a resource number rather than a string, as with
// MAKEINTRESOURCE(101), which is the pointer value 101.
bool IsResourceId(LPCSTR name)
{
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

// The count is cleared again when the table is null, so a linked table function that returns null
// with a nonzero count still yields an empty table.
const IconResource* IconTable(int* count)
{
    *count = 0;
    const IconResource* table = tovaliskIconResources(count);
    if (table == nullptr) {
        *count = 0;
    }
    return table;
}

// An icon handle is a pointer into the icon table, so anything outside the table gives null.
// Images are compared by area and ties keep the earlier one: from 16x16 and 32x32 images it picks
// the 32x32.
const IconImage* LargestImage(HICON icon)
{
    int count = 0;
    const IconResource* table = IconTable(&count);
    auto* resource = reinterpret_cast<const IconResource*>(icon);
    if (resource == nullptr || resource < table || resource >= table + count) {
        return nullptr;
    }
    const IconImage* best = nullptr;
    for (int i = 0; i < resource->imageCount; ++i) {
        const IconImage& image = resource->images[i];
        if (best == nullptr || image.width * image.height > best->width * best->height) {
            best = &image;
        }
    }
    return best;
}

// Only ever sets wake, never clears it, so callers can fold several results together and wake the
// host waiter once.
void WakeOthers(const WindowRecord& w, bool& wake)
{
    if (!OnThisThread(w)) {
        wake = true;
    }
}

// Posts to the window's queue; returns whether another thread must be woken.
bool Post(const std::shared_ptr<WindowRecord>& w, UINT message, WPARAM first, LPARAM second)
{
    // The caller holds the lock; the message carries no time or point.
    w->queue->posted.push_back(MSG{w->handle, message, first, second, 0, POINT{0, 0}});
    bool wake = false;
    WakeOthers(*w, wake);
    return wake;
}

// Host events become queue messages for their window, as the keyboard and frame would post
// them; returns whether another thread must be woken.
bool Route(const host::DisplayEvent& event)
{
    // Host events for windows that are unknown or being destroyed are dropped.
    if (event.kind == host::DisplayEventKind::QuitRequest) {
        // Every window is asked to close, as a user would close each one; each then ends in
        // its usual order.
        bool wake = false;
        for (auto& [handle, w] : S().windows) {
            if (!w->destroying) {
                // The WM_CLOSE is posted to each window's own thread, and DefWindowProcA turns it
                // into DestroyWindow there.
                wake = Post(w, WM_CLOSE, 0, 0) || wake;
            }
        }
        return wake;
    }
    std::shared_ptr<WindowRecord> target;
    for (auto& [handle, w] : S().windows) {
        if (w->display == event.window && !w->destroying) {
            target = w;
        }
    }
    if (target == nullptr) {
        return false;
    }
    // The low byte of lParam's repeat count is 1; for an auto-repeat bit 30 marks the key as
    // already down, and key-ups set bits 30 and 31 as well.
    auto key = static_cast<WPARAM>(event.virtualKey & 0xFFu);
    switch (event.kind) {
    case host::DisplayEventKind::KeyDown:
        return Post(target, WM_KEYDOWN, key, event.repeat ? (1 | (1 << 30)) : 1);
    case host::DisplayEventKind::KeyUp:
        return Post(target, WM_KEYUP, key,
                    static_cast<LPARAM>(1 | (1u << 30) | (static_cast<LPARAM>(1) << 31)));
    case host::DisplayEventKind::CloseRequest:
        return Post(target, WM_CLOSE, 0, 0);
    case host::DisplayEventKind::Concealed:
        // No wake is needed, because a concealed window has nothing to paint.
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

// Drains every pending host event, unlocking around each poll so other threads can use the state,
// and wakes the host waiter once at the end if any routed event targeted another thread.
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

// Each send is popped before the procedure runs, so AbortSends can no longer complete it. The
// procedure runs unlocked because it may call back into these functions. A send for a window that
// is gone or dying completes with its default result of 0.
void ProcessSent(Lock& lock, const std::shared_ptr<ThreadQueue>& queue)
{
    while (!queue->incoming.empty()) {
        SentMessage* sent = queue->incoming.front();
        queue->incoming.pop_front();
        std::shared_ptr<WindowRecord> w = Find(sent->window);
        if (w == nullptr || w->destroying) {
            sent->done = true;
            S().sendDone.notify_all();
            continue;
        }
        WNDPROC proc = w->windowClass->proc;
        lock.unlock();
        LRESULT result = proc(sent->window, sent->message, sent->first, sent->second);
        lock.lock();
        sent->result = result;
        sent->done = true;
        S().sendDone.notify_all();
    }
}

// A zero range matches every message. A window filter rejects thread messages, whose hwnd is null.
bool Matches(HWND filter, UINT first, UINT last, const MSG& msg)
{
    if (filter != nullptr && msg.hwnd != filter) {
        return false;
    }
    return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

// The toggle bit flips only on a press from the up state, so auto-repeat does not toggle: 0
// becomes 0x81 on a press, stays 0x81 on repeats, becomes 0x01 on release and becomes 0x80 on the
// next press.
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

enum class Got { Nothing, Message, Quit };

// One look at the queue in the order the system keeps: sent messages are handled first, then
// posted messages, then the quit request, then paints of invalid windows.
Got Look(Lock& lock, const std::shared_ptr<ThreadQueue>& queue, MSG* out, HWND filter, UINT first,
         UINT last, bool remove)
{
    // Sends are handled again after pumping because PumpHost releases the lock, and new sends may
    // be queued while it is released.
    ProcessSent(lock, queue);
    PumpHost(lock);
    ProcessSent(lock, queue);
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
        if (Matches(filter, first, last, *it)) {
            *out = *it;
            if (remove) {
                // The iterator is not used after the erase, because the function returns at once.
                queue->posted.erase(it);
                // Key state follows messages as they are removed, so a peek without removal leaves
                // it unchanged.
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
    // WM_PAINT is synthesised and never stored, so it keeps coming until BeginPaint clears
    // invalid, whether or not removal was asked for.
    for (auto& [handle, w] : S().windows) {
        MSG paint{handle, WM_PAINT, 0, 0, 0, POINT{0, 0}};
        if (w->queue == queue && WantsPaint(*w) && Matches(filter, first, last, paint)) {
            *out = paint;
            return Got::Message;
        }
    }
    return Got::Nothing;
}

// Applies no filter, so WaitMessage returns for any work the thread has.
bool HasWork(const std::shared_ptr<ThreadQueue>& queue)
{
    if (!queue->posted.empty() || queue->quit || !queue->incoming.empty()) {
        return true;
    }
    return std::any_of(S().windows.begin(), S().windows.end(), [&](const auto& entry) {
        const WindowRecord& w = *entry.second;
        return w.queue == queue && WantsPaint(w);
    });
}

// Nothing is shown until a DC is released or a paint ends.
void Present(const std::shared_ptr<WindowRecord>& w)
{
    if (w->display != nullptr && w->surface != nullptr) {
        host::PresentDisplayWindow(w->display, w->surface->pixels.data(), w->surface->width,
                                   w->surface->height);
    }
}

void LogMessage(const char* operation, UINT message)
{
    portable::LogCallFormat(operation, "0x%04X", message);
}

} // namespace

// A fixed non-null value: GetModuleHandleA(nullptr) returns it, and LoadIconA refuses a null
// instance.
HINSTANCE ProgramInstance()
{
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
}

// Windows are dropped without WM_DESTROY, every queue is closed and its blocked senders are
// released with 0, and the epoch bump makes each thread start a fresh queue on its next call.
void ResetWindowing()
{
    Lock lock(S().mutex);
    std::vector<std::shared_ptr<WindowRecord>> all;
    for (auto& [handle, w] : S().windows) {
        all.push_back(w);
    }
    for (auto& w : all) {
        DropWindowSilently(w);
    }
    for (auto& queue : S().queues) {
        queue->closed = true;
        AbortSends(*queue, nullptr);
    }
    S().queues.clear();
    S().classes.clear();
    ++S().epoch;
}

} // namespace portable

using namespace portable;

HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    // Named modules are never found.
    return name == nullptr ? ProgramInstance() : nullptr;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name)
{
    portable::LogCall("LoadIconA");
    // Only the program's own icons, by resource number.
    if (instance == nullptr || !IsResourceId(name)) {
        return nullptr;
    }
    // The resource number is the pointer's value; the first table entry with that id and at least
    // one image becomes the handle.
    auto id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(name));
    int count = 0;
    const IconResource* table = IconTable(&count);
    for (int i = 0; i < count; ++i) {
        if (table[i].id == id && table[i].imageCount > 0) {
            return reinterpret_cast<HICON>(const_cast<IconResource*>(&table[i]));
        }
    }
    return nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    portable::LogCall("LoadCursorA");
    // The host shows its own arrow; the handle only has to be a valid one.
    static int arrow;
    // Only the arrow from a null instance is known; any other request gives null.
    if (instance != nullptr || name != IDC_ARROW) {
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(&arrow);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc)
{
    portable::LogCall("RegisterClassExA",
                  wc != nullptr && wc->lpszClassName != nullptr && !IsResourceId(wc->lpszClassName)
                      ? wc->lpszClassName
                      : "");
    // A null or zero-length procedure, a numeric or empty class name, or a wrong cbSize makes
    // registration fail with 0.
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXA) || wc->lpfnWndProc == nullptr ||
        wc->lpszClassName == nullptr || IsResourceId(wc->lpszClassName) ||
        wc->lpszClassName[0] == '\0') {
        return 0;
    }
    if (wc->cbClsExtra != 0 || wc->cbWndExtra != 0) {
        PORTABLE_UNSUPPORTED("class or window extra bytes");
    }
    Lock lock(S().mutex);
    std::string key = Lower(wc->lpszClassName);
    // Registering a name that differs from an existing one only in case fails as a duplicate.
    if (S().classes.count(key) != 0) {
        return 0;
    }
    auto record = std::make_shared<ClassRecord>();
    record->name = wc->lpszClassName;
    record->style = wc->style;
    record->proc = wc->lpfnWndProc;
    record->icon = wc->hIcon;
    S().classes[key] = record;
    // Atoms only count upward and are never reused, not even after UnregisterClassA.
    return S().nextAtom++;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE /*instance*/)
{
    portable::LogCall("UnregisterClassA");
    if (className == nullptr || IsResourceId(className)) {
        return FALSE;
    }
    Lock lock(S().mutex);
    std::string key = Lower(className);
    // A class still in use by a window stays.
    for (auto& [handle, w] : S().windows) {
        // Window class names are compared after the same lowering as the map keys.
        if (Lower(w->windowClass->name.c_str()) == key) {
            return FALSE;
        }
    }
    return S().classes.erase(key) != 0 ? TRUE : FALSE;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR caption, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param)
{
    portable::LogCall("CreateWindowExA", caption != nullptr ? caption : "");
    if (parent != nullptr || menu != nullptr) {
        PORTABLE_UNSUPPORTED("child windows and menus");
        return nullptr;
    }
    if (className == nullptr || IsResourceId(className)) {
        return nullptr;
    }
    Lock lock(S().mutex);
    auto found = S().classes.find(Lower(className));
    if (found == S().classes.end()) {
        return nullptr;
    }
    auto w = std::make_shared<WindowRecord>();
    w->windowClass = found->second;
    w->caption = caption != nullptr ? caption : "";
    w->style = style;
    // The window belongs to the creating thread; creating one reopens a queue that GetMessageA had
    // closed on WM_QUIT.
    w->queue = CurrentQueue();
    w->queue->closed = false;
    // A default width replaces the height too, giving an outer size of 640 by 480.
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    host::DisplayFrame frame = host::ExpectedDisplayFrame();
    // The requested size is the outer size: with borders of 8, 8, 31 and 8 (left, right, top,
    // bottom) and a width and height of 640 by 480, the client is 624 by 441, clamped at zero.
    w->clientWidth = std::max(0, width - frame.left - frame.right);
    w->clientHeight = std::max(0, height - frame.top - frame.bottom);
    host::DisplayWindowParams params{w->caption.c_str(),
                                     x == CW_USEDEFAULT ? host::kDefaultPosition : x + frame.left,
                                     x == CW_USEDEFAULT ? host::kDefaultPosition : y + frame.top,
                                     w->clientWidth,
                                     w->clientHeight,
                                     LargestImage(w->windowClass->icon)};
    w->display = host::CreateDisplayWindow(params);
    if (w->display == nullptr) {
        return nullptr;
    }
    // Some hosts learn the real frame only once the window exists; keep the outer size.
    host::DisplayFrame real = host::DisplayWindowFrame(w->display);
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
    // One DC made here serves every paint and GetDC of the window, so settings chosen in it
    // persist.
    if ((w->windowClass->style & (CS_OWNDC | CS_CLASSDC)) != 0) {
        w->ownDc = CreateWindowDc(w->surface, false);
    }
    w->handle = reinterpret_cast<HWND>(S().nextHandle);
    // Handles step by 4 and are never reused within the process.
    S().nextHandle += 4;
    // The window is registered before WM_CREATE so the procedure can already pass its handle to
    // these functions.
    S().windows[w->handle] = w;
    HWND handle = w->handle;
    WNDPROC proc = w->windowClass->proc;
    CREATESTRUCTA create{
        param,   instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        caption, className, exStyle};
    // Unlocked because the procedure may call functions here that take the same non-recursive
    // mutex.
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
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    // Only the owning thread may destroy a window, and only once.
    if (w == nullptr || w->destroying || !OnThisThread(*w)) {
        return FALSE;
    }
    // From here on, sends from other threads return 0: a timer thread blocked on this window
    // must not wait for a destruction that may be waiting for it.
    w->destroying = true;
    AbortSends(*w->queue, handle);
    WNDPROC proc = w->windowClass->proc;
    lock.unlock();
    proc(handle, WM_DESTROY, 0, 0);
    lock.lock();
    auto& posted = w->queue->posted;
    // Messages still posted to the window are discarded so none reach a handle that no longer
    // exists.
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [&](const MSG& m) { return m.hwnd == handle; }),
                 posted.end());
    // Sends for the handle that are still queued are completed with 0 before the record goes.
    AbortSends(*w->queue, handle);
    DropWindowSilently(w);
    return TRUE;
}

// A window being destroyed still counts until DropWindowSilently removes it.
BOOL WINAPI IsWindow(HWND handle)
{
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    return w != nullptr ? TRUE : FALSE;
}

// Returns whether the window was visible before. The minimise commands keep the window visible and
// only tell the host to minimise it.
BOOL WINAPI ShowWindow(HWND handle, int showCommand)
{
    portable::LogCallFormat("ShowWindow", "%d", showCommand);
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return FALSE;
    }
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    bool minimised = showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE ||
                     showCommand == SW_SHOWMINNOACTIVE;
    w->visible = showCommand != SW_HIDE;
    // Only a hidden-to-visible change invalidates; showing an already visible window does not.
    if (w->visible && !wasVisible) {
        w->invalid = true;
    }
    host::ShowDisplayWindow(w->display, w->visible, minimised);
    return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND handle)
{
    portable::LogCall("UpdateWindow");
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return FALSE;
    }
    // A window that needs no paint, or that belongs to another thread, is left alone yet still
    // reports success.
    if (!WantsPaint(*w) || !OnThisThread(*w)) {
        return TRUE;
    }
    WNDPROC proc = w->windowClass->proc;
    lock.unlock();
    // The procedure is called directly, not through the queue; it must call BeginPaint, as
    // DefWindowProcA does, for the window to stop wanting a paint.
    proc(handle, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND handle, RECT* rect)
{
    portable::LogCall("GetWindowRect");
    Lock lock(S().mutex);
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
    Lock lock(S().mutex);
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
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return FALSE;
    }
    host::DisplayFrame frame = host::DisplayWindowFrame(w->display);
    // As in CreateWindowExA, the size given is the outer size and the client is what is left after
    // the frame.
    int clientWidth = std::max(0, width - frame.left - frame.right);
    int clientHeight = std::max(0, height - frame.top - frame.bottom);
    if (clientWidth != w->clientWidth || clientHeight != w->clientHeight) {
        // Keep what fits of the old pixels; the rest starts black.
        std::shared_ptr<Surface> fresh = MakeSurface(clientWidth, clientHeight);
        // Only the overlap is copied: going from 4x3 to 2x5 copies 3 rows of 2 pixels.
        for (int row = 0; row < std::min(clientHeight, w->surface->height); ++row) {
            auto from = w->surface->pixels.begin() + row * w->surface->width;
            std::copy(from, from + std::min(clientWidth, w->surface->width),
                      fresh->pixels.begin() + row * clientWidth);
        }
        w->surface = fresh;
        w->clientWidth = clientWidth;
        w->clientHeight = clientHeight;
        if (w->ownDc != nullptr) {
            // The own DC is moved onto the new surface rather than recreated, so its settings
            // survive the resize.
            RetargetWindowDc(w->ownDc, fresh);
        }
    }
    host::MoveDisplayWindow(w->display, x + frame.left, y + frame.top, clientWidth, clientHeight);
    bool wake = false;
    if (repaint) {
        w->invalid = true;
        WakeOthers(*w, wake);
    }
    // The lock is released before waking so the woken thread can take it at once.
    lock.unlock();
    if (wake) {
        host::WakeDisplayWaiter();
    }
    return TRUE;
}

BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT removeFlags)
{
    portable::LogCall("PeekMessageA");
    Lock lock(S().mutex);
    const std::shared_ptr<ThreadQueue>& queue = CurrentQueue();
    // Calling into the queue marks the thread as handling messages again, so sends to its windows
    // wait instead of returning 0.
    queue->closed = false;
    MSG found{};
    // Without PM_REMOVE the message stays queued and no key state is updated.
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
    Lock lock(S().mutex);
    // Held by value so the queue stays alive across the unlocked waits below.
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
        // Returns on a host event or when another thread calls WakeDisplayWaiter, after which the
        // queue is looked at again.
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
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(msg->hwnd);
    // Thread messages, with a null hwnd, and windows of other threads are not dispatched and give
    // 0.
    if (w == nullptr || !OnThisThread(*w)) {
        return 0;
    }
    WNDPROC proc = w->windowClass->proc;
    lock.unlock();
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Returns as soon as any posted message, quit request, pending send or paint is waiting, without
// removing it.
BOOL WINAPI WaitMessage()
{
    portable::LogCall("WaitMessage");
    Lock lock(S().mutex);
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

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    portable::LogCall("MessageBoxA", text != nullptr ? text : "");
    host::DisplayWindow* display = nullptr;
    {
        Lock lock(S().mutex);
        // The owner is used only when it is a live window of this thread; otherwise the host shows
        // the box without a parent.
        std::shared_ptr<WindowRecord> w = owner != nullptr ? Find(owner) : nullptr;
        if (w != nullptr && !w->destroying && OnThisThread(*w)) {
            display = w->display;
        }
    }
    // Only the icon matters here: the box always has the one OK button.
    const UINT icon = type & 0xF0u;
    const bool error = icon == MB_ICONERROR;
    if (!host::ShowMessageDialog(display, caption != nullptr ? caption : "Error",
                                 text != nullptr ? text : "", error)) {
        // A host failure gives 0 instead of IDOK.
        return 0;
    }
    return IDOK;
}

// Closing destroys the window, a paint validates and presents the window through BeginPaint and
// EndPaint, and every other message gives 0.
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
    default:
        return 0;
    }
}

void WINAPI PostQuitMessage(int exitCode)
{
    portable::LogCallFormat("PostQuitMessage", "%d", exitCode);
    Lock lock(S().mutex);
    const std::shared_ptr<ThreadQueue>& queue = CurrentQueue();
    // Only the calling thread's queue is marked; a second call before the loop sees WM_QUIT
    // replaces the exit code.
    queue->quit = true;
    queue->quitCode = exitCode;
}

LRESULT WINAPI SendMessageA(HWND handle, UINT message, WPARAM first, LPARAM second)
{
    LogMessage("SendMessageA", message);
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return 0;
    }
    // On the owning thread the procedure runs at once, unlocked, without queueing.
    if (OnThisThread(*w)) {
        WNDPROC proc = w->windowClass->proc;
        lock.unlock();
        return proc(handle, message, first, second);
    }
    if (w->destroying || w->queue->closed) {
        return 0;
    }
    // The record lives in this frame; the wait below ends only after the receiver or AbortSends
    // has popped it and set done.
    SentMessage sent{handle, message, first, second};
    w->queue->incoming.push_back(&sent);
    lock.unlock();
    // Wakes the receiver from its host wait so it looks at its queue and handles the send.
    host::WakeDisplayWaiter();
    lock.lock();
    // The predicate guards against waking for other senders' completions, since sendDone is
    // shared.
    S().sendDone.wait(lock, [&] { return sent.done; });
    return sent.result;
}

BOOL WINAPI PostMessageA(HWND handle, UINT message, WPARAM first, LPARAM second)
{
    LogMessage("PostMessageA", message);
    Lock lock(S().mutex);
    bool wake = false;
    // A null handle posts a thread message to the calling thread's own queue; no wake is needed
    // for this thread.
    if (handle == nullptr) {
        CurrentQueue()->posted.push_back(MSG{nullptr, message, first, second, 0, POINT{0, 0}});
    } else {
        std::shared_ptr<WindowRecord> w = Find(handle);
        // Posting to an unknown or dying window fails.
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
    Lock lock(S().mutex);
    uint8_t state = CurrentQueue()->keys[static_cast<unsigned>(virtualKey) & 0xFFu];
    // High bit of the 16-bit result while held, low bit toggled by each press.
    auto value = static_cast<uint16_t>(((state & 0x80) != 0 ? 0xFF80u : 0u) | (state & 0x01u));
    return static_cast<SHORT>(value);
}

BOOL WINAPI InvalidateRect(HWND handle, const RECT* /*rect*/, BOOL /*erase*/)
{
    portable::LogCall("InvalidateRect");
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        // A null handle, which would mean every window, is reported as unsupported and fails.
        if (handle == nullptr) {
            PORTABLE_UNSUPPORTED("invalidating every window");
        }
        return FALSE;
    }
    // The paint always covers the whole client area and never erases: the program draws every
    // pixel of it and its class has no background brush.
    w->invalid = true;
    bool wake = false;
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
    // RDW_ERASE is accepted but has no effect, since paints never erase.
    if ((flags & RDW_INVALIDATE) != 0 && InvalidateRect(handle, rect, FALSE) == FALSE) {
        return FALSE;
    }
    if ((flags & RDW_UPDATENOW) != 0) {
        // Painting now goes through UpdateWindow, so it happens only on the owning thread and only
        // when a paint is wanted.
        UpdateWindow(handle);
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND handle, PAINTSTRUCT* paint)
{
    portable::LogCall("BeginPaint");
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr || paint == nullptr || !OnThisThread(*w)) {
        return nullptr;
    }
    // Cleared before drawing, so an invalidation made during the paint asks for another one.
    w->invalid = false;
    HDC dc = w->ownDc;
    std::shared_ptr<Surface> surface = w->surface;
    int width = w->clientWidth;
    int height = w->clientHeight;
    lock.unlock();
    // Without an own DC a temporary DC is made for this paint, and EndPaint deletes it.
    if (dc == nullptr) {
        dc = CreateWindowDc(surface, true);
    }
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->fErase = FALSE;
    // The paint area is the whole client area, matching InvalidateRect, which ignores its
    // rectangle.
    paint->rcPaint = RECT{0, 0, width, height};
    return dc;
}

BOOL WINAPI EndPaint(HWND handle, const PAINTSTRUCT* paint)
{
    portable::LogCall("EndPaint");
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr || paint == nullptr) {
        return FALSE;
    }
    // Only a temporary DC is deleted; the window's own DC lasts as long as the window.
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
    // A null handle gives a screen DC, which ReleaseDC with a null handle deletes.
    if (handle == nullptr) {
        return CreateScreenDc();
    }
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return nullptr;
    }
    // The same own DC is returned on every call and is not deleted by ReleaseDC.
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
    Lock lock(S().mutex);
    std::shared_ptr<WindowRecord> w = Find(handle);
    if (w == nullptr) {
        return 0;
    }
    // If a temporary DC cannot be deleted, the call fails and nothing is presented.
    if (dc != w->ownDc && !DeleteWindowDc(dc)) {
        return 0;
    }
    // Drawing done through GetDC reaches the screen only here, when the DC is released.
    Present(w);
    return 1;
}
