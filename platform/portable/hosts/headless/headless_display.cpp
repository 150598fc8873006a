// Headless display host, for tests.
//
// Supports: any number of simulated top-level windows with a configurable frame (borders and
// caption height), positions (a fixed default spot when the program lets the system choose),
// show state, the window icon's size, and the client pixels as last presented; key downs (with
// auto-repeat), key ups and close requests injected by the test into the focus window (the
// newest live one), and left-button clicks at a client position there; quit requests, as a
// termination signal brings them; one monitor of a size the test sets (1920 x 1200, all of it
// usable, unless set); waking and idle detection for the window thread; the live
// drawing-object count; a window creation that fails on request. The display is always there.
// Limits: nothing is ever shown; there is no focus change, pointer motion, expose event or
// user move or resize; windows may go anywhere, off the monitor too; idle detection assumes
// one window thread at a time.

#include "platform/portable/hosts/headless/headless_display.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/portable/host.h"
#include "platform/portable/resources.h"

struct host::DisplayWindow {
    std::string caption;
    host::DisplayFrame frame{};
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool minimised = false;
    int presents = 0;
    int iconWidth = 0;
    int iconHeight = 0;
    int shownWidth = 0;
    int shownHeight = 0;
    std::vector<uint32_t> shown;
};

namespace {

constexpr host::DisplayFrame kDefaultFrame{4, 24, 4, 4};
constexpr RECT kDefaultScreen{0, 0, 1920, 1200};

struct Display {
    std::mutex mutex;
    // Signals new events and wakes to waiting window threads.
    std::condition_variable changed;
    // Signals a change in who waits, for WaitIdle.
    std::condition_variable waiters;
    std::deque<host::DisplayEvent> events;
    // Counts wakes; a waiter returns once it has not seen the latest.
    uint64_t generation = 0;
    // What each thread now waiting had seen when it started waiting.
    std::vector<const uint64_t*> waiting;
    std::vector<std::unique_ptr<host::DisplayWindow>> windows;
    host::DisplayFrame frame = kDefaultFrame;
    RECT screen = kDefaultScreen;
    RECT work = kDefaultScreen;
    int created = 0;
    bool failNextCreation = false;
};

Display& Screen()
{
    static Display* display = new Display;
    return *display;
}

bool Idle(const Display& d)
{
    return d.events.empty() && !d.waiting.empty() &&
           std::all_of(d.waiting.begin(), d.waiting.end(),
                       [&](const uint64_t* seen) { return *seen == d.generation; });
}

void Inject(host::DisplayEventKind kind, unsigned virtualKey, bool repeat, int x = 0, int y = 0)
{
    std::lock_guard lock(Screen().mutex);
    if (Screen().windows.empty()) {
        return;
    }
    Screen().events.push_back(
        host::DisplayEvent{kind, Screen().windows.back().get(), virtualKey, repeat, x, y});
    Screen().changed.notify_all();
}

} // namespace

void host::ConnectDisplay() {}

int host::DisplayMonitorOf(DisplayWindow*)
{
    return 0;
}

bool host::DisplayMonitorBounds(int monitor, DisplayArea* whole, DisplayArea* work)
{
    if (monitor != 0) {
        return false;
    }
    std::lock_guard lock(Screen().mutex);
    const RECT& s = Screen().screen;
    const RECT& w = Screen().work;
    *whole = DisplayArea{s.left, s.top, s.right, s.bottom};
    *work = DisplayArea{w.left, w.top, w.right, w.bottom};
    return true;
}

host::DisplayFrame host::ExpectedDisplayFrame()
{
    std::lock_guard lock(Screen().mutex);
    return Screen().frame;
}

host::DisplayWindow* host::CreateDisplayWindow(const DisplayWindowParams& params)
{
    std::lock_guard lock(Screen().mutex);
    if (Screen().failNextCreation) {
        Screen().failNextCreation = false;
        return nullptr;
    }
    auto window = std::make_unique<DisplayWindow>();
    window->caption = params.caption != nullptr ? params.caption : "";
    window->frame = Screen().frame;
    bool chosen = params.clientX == kDefaultPosition;
    window->x = chosen ? 100 + window->frame.left : params.clientX;
    window->y = chosen ? 100 + window->frame.top : params.clientY;
    window->width = params.clientWidth;
    window->height = params.clientHeight;
    if (params.icon != nullptr) {
        window->iconWidth = params.icon->width;
        window->iconHeight = params.icon->height;
    }
    Screen().windows.push_back(std::move(window));
    ++Screen().created;
    return Screen().windows.back().get();
}

void host::DestroyDisplayWindow(DisplayWindow* window)
{
    std::lock_guard lock(Screen().mutex);
    auto& events = Screen().events;
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const DisplayEvent& e) { return e.window == window; }),
                 events.end());
    auto& windows = Screen().windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [&](const auto& w) { return w.get() == window; }),
                  windows.end());
    Screen().waiters.notify_all();
}

host::DisplayFrame host::DisplayWindowFrame(DisplayWindow* window)
{
    std::lock_guard lock(Screen().mutex);
    return window->frame;
}

void host::DisplayWindowPosition(DisplayWindow* window, int* clientX, int* clientY)
{
    std::lock_guard lock(Screen().mutex);
    *clientX = window->x;
    *clientY = window->y;
}

void host::MoveDisplayWindow(DisplayWindow* window, int clientX, int clientY, int clientWidth,
                             int clientHeight)
{
    std::lock_guard lock(Screen().mutex);
    window->x = clientX;
    window->y = clientY;
    window->width = clientWidth;
    window->height = clientHeight;
}

void host::ShowDisplayWindow(DisplayWindow* window, bool visible, bool minimised)
{
    std::lock_guard lock(Screen().mutex);
    window->visible = visible;
    window->minimised = visible && minimised;
}

void host::PresentDisplayWindow(DisplayWindow* window, const uint32_t* pixels, int width,
                                int height)
{
    std::lock_guard lock(Screen().mutex);
    window->shown.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    window->shownWidth = width;
    window->shownHeight = height;
    ++window->presents;
}

bool host::PollDisplayEvent(DisplayEvent* event)
{
    std::lock_guard lock(Screen().mutex);
    if (Screen().events.empty()) {
        return false;
    }
    *event = Screen().events.front();
    Screen().events.pop_front();
    return true;
}

void host::WaitDisplayEvent()
{
    thread_local uint64_t seen = 0;
    std::unique_lock lock(Screen().mutex);
    Display& d = Screen();
    if (d.events.empty() && seen == d.generation) {
        d.waiting.push_back(&seen);
        d.waiters.notify_all();
        d.changed.wait(lock, [&] { return !d.events.empty() || seen != d.generation; });
        d.waiting.erase(std::find(d.waiting.begin(), d.waiting.end(), &seen));
        d.waiters.notify_all();
    }
    seen = d.generation;
}

void host::WakeDisplayWaiter()
{
    std::lock_guard lock(Screen().mutex);
    ++Screen().generation;
    Screen().changed.notify_all();
}

COLORREF headless::WindowView::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= shownWidth || y >= shownHeight) {
        return CLR_INVALID;
    }
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(shownWidth) +
                  static_cast<size_t>(x)];
}

void headless::ResetDisplay()
{
    portable::ResetWindowing();
    std::lock_guard lock(Screen().mutex);
    Screen().events.clear();
    Screen().windows.clear();
    Screen().frame = kDefaultFrame;
    Screen().screen = kDefaultScreen;
    Screen().work = kDefaultScreen;
    Screen().created = 0;
    Screen().failNextCreation = false;
    ++Screen().generation;
    Screen().changed.notify_all();
}

void headless::SetFrame(int border, int caption)
{
    std::lock_guard lock(Screen().mutex);
    Screen().frame = host::DisplayFrame{border, border + caption, border, border};
}

std::optional<headless::WindowView> headless::TopWindow(const std::string& caption)
{
    std::lock_guard lock(Screen().mutex);
    auto& windows = Screen().windows;
    auto it = std::find_if(windows.rbegin(), windows.rend(),
                           [&](const auto& w) { return w->caption == caption; });
    if (it == windows.rend()) {
        return std::nullopt;
    }
    const host::DisplayWindow& w = **it;
    WindowView view;
    view.caption = w.caption;
    view.outer = RECT{w.x - w.frame.left, w.y - w.frame.top, w.x + w.width + w.frame.right,
                      w.y + w.height + w.frame.bottom};
    view.clientX = w.x;
    view.clientY = w.y;
    view.clientWidth = w.width;
    view.clientHeight = w.height;
    view.visible = w.visible;
    view.minimised = w.minimised;
    view.presents = w.presents;
    view.iconWidth = w.iconWidth;
    view.iconHeight = w.iconHeight;
    view.shownWidth = w.shownWidth;
    view.shownHeight = w.shownHeight;
    view.pixels.reserve(w.shown.size());
    for (uint32_t pixel : w.shown) {
        view.pixels.push_back(RGB((pixel >> 16) & 0xFFu, (pixel >> 8) & 0xFFu, pixel & 0xFFu));
    }
    return view;
}

std::vector<std::string> headless::WindowCaptions()
{
    std::lock_guard lock(Screen().mutex);
    std::vector<std::string> captions;
    for (const auto& w : Screen().windows) {
        captions.push_back(w->caption);
    }
    return captions;
}

void headless::FailNextWindowCreation()
{
    std::lock_guard lock(Screen().mutex);
    Screen().failNextCreation = true;
}

void headless::KeyDown(unsigned virtualKey, bool repeat)
{
    Inject(host::DisplayEventKind::KeyDown, virtualKey, repeat);
}

void headless::KeyUp(unsigned virtualKey)
{
    Inject(host::DisplayEventKind::KeyUp, virtualKey, false);
}

void headless::PressKey(unsigned virtualKey, int repeats)
{
    KeyDown(virtualKey);
    for (int i = 0; i < repeats; ++i) {
        KeyDown(virtualKey, true);
    }
    KeyUp(virtualKey);
}

void headless::SetScreen(RECT screen, RECT work)
{
    std::lock_guard lock(Screen().mutex);
    Screen().screen = screen;
    Screen().work = work;
}

void headless::Click(int x, int y)
{
    Inject(host::DisplayEventKind::ButtonUp, 0, false, x, y);
}

void headless::RequestClose()
{
    Inject(host::DisplayEventKind::CloseRequest, 0, false);
}

void headless::RequestQuit()
{
    std::lock_guard lock(Screen().mutex);
    Screen().events.push_back(
        host::DisplayEvent{host::DisplayEventKind::QuitRequest, nullptr, 0, false});
    Screen().changed.notify_all();
}

void headless::Conceal()
{
    Inject(host::DisplayEventKind::Concealed, 0, false);
}

void headless::Reveal()
{
    Inject(host::DisplayEventKind::Revealed, 0, false);
}

bool headless::WaitIdle()
{
    std::unique_lock lock(Screen().mutex);
    Display& d = Screen();
    auto gone = [&] { return d.created > 0 && d.windows.empty() && d.waiting.empty(); };
    // Woken by waits, wakes and events; the predicate decides.
    while (!Idle(d) && !gone()) {
        d.waiters.wait(lock);
    }
    return Idle(d);
}

bool headless::IsIdle()
{
    std::lock_guard lock(Screen().mutex);
    return Idle(Screen());
}

int headless::LiveDrawingObjects()
{
    return portable::LiveDrawingObjects();
}
