// Start-up, shut-down and the failures on the way, for the real WinMain on the headless host.

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_ring.h"
#include "core/tool_state.h"
#include "platform/multimedia.h"
#include "tests/support/app_harness.h"

namespace {

using apptest::CountCalls;
using apptest::FindCall;
using apptest::FindLastCall;

// Asserts that the named calls come in this order in `log`, each found after the previous
// one, starting at `from`; returns the index of the last.
int ExpectInOrder(const std::vector<std::string>& log, std::initializer_list<const char*> names,
                  int from = 0)
{
    int at = from;
    for (const char* name : names) {
        const int found = FindCall(log, name, at);
        EXPECT_GE(found, 0) << name << " missing after entry " << at;
        if (found < 0) {
            return at;
        }
        at = found + 1;
    }
    return at - 1;
}

// Nothing of the program is left with the system.
void ExpectAllReleased()
{
    EXPECT_FALSE(headless::SoundIsOpen());
    EXPECT_EQ(headless::LiveTimers(), 0u);
    // A killed timer's thread ends on its own after its last call.
    apptest::Watched("the threads of killed timers", [] { headless::WaitTimerCalls(); });
    EXPECT_EQ(headless::TimerThreads(), 0u);
    EXPECT_EQ(headless::TimePeriodBalance(), 0);
    EXPECT_EQ(headless::LiveDrawingObjects(), 0);
    EXPECT_TRUE(headless::WindowCaptions().empty());
}

TEST(AppLifecycle, StartsAndShutsDownInOrder)
{
    apptest::App app;
    app.SetTone(440, 16000);
    app.Start(SW_SHOWNORMAL);
    ASSERT_FALSE(app.Ended());
    app.Run(200);

    std::vector<std::string> log = headless::CallLog();
    // The class is registered first (where that reaches the display, nothing is open yet); the
    // device is open and reset, with its four headers prepared, before it starts; it starts
    // before the window is created.
    ExpectInOrder(log, {"RegisterClassExA Tovalisk", "waveInOpen", "waveInPrepareHeader",
                        "waveInPrepareHeader", "waveInPrepareHeader", "waveInPrepareHeader",
                        "waveInReset", "waveInStart", "CreateWindowExA Tovalisk"});
    EXPECT_EQ(CountCalls(log, "waveInPrepareHeader"), 4);
    EXPECT_EQ(CountCalls(log, "waveInStart"), 1);
    // Chart, font and tick inside the creation, before anything that follows it returning.
    const int created = FindCall(log, "CreateWindowExA");
    const int after = FindCall(log, "GetWindowRect", created);
    const int tick =
        ExpectInOrder(log, {"CreateCompatibleBitmap", "CreateFontA", "timeSetEvent"}, created);
    EXPECT_LT(tick, after) << "the tick starts inside the window's creation";
    // Shown with the show command given, painted, and only then the 1 ms resolution.
    const int raised = ExpectInOrder(
        log, {"ShowWindow 1", "UpdateWindow", "BeginPaint", "timeBeginPeriod"}, after);
    EXPECT_EQ(CountCalls(log, "timeBeginPeriod"), 1);
    EXPECT_GT(raised, after);
    EXPECT_EQ(headless::TimePeriodBalance(), 1);
    EXPECT_EQ(headless::LiveTimers(), 1u);
    EXPECT_GT(headless::LiveDrawingObjects(), 0);

    const size_t running = log.size();
    EXPECT_EQ(app.CloseAndJoin(), 0);
    log = headless::CallLog();
    // The tick is stopped first, then the chart and the font go, then the quit; after the loop
    // the resolution is restored before the device is stopped, reset, its headers unprepared
    // and closed.
    const int close = static_cast<int>(running);
    const int killed = FindCall(log, "timeKillEvent", close);
    ASSERT_GE(killed, 0);
    EXPECT_EQ(FindCall(log, "DeleteObject", close), FindCall(log, "DeleteObject", killed));
    EXPECT_EQ(FindCall(log, "DeleteDC", close), FindCall(log, "DeleteDC", killed));
    EXPECT_EQ(CountCalls(std::vector<std::string>(log.begin() + killed, log.end()), "DeleteObject"),
              2)
        << "the chart's bitmap and the font";
    ExpectInOrder(log,
                  {"timeKillEvent", "DeleteDC", "PostQuitMessage 0", "timeEndPeriod", "waveInStop",
                   "waveInReset", "waveInUnprepareHeader", "waveInUnprepareHeader",
                   "waveInUnprepareHeader", "waveInUnprepareHeader", "waveInClose"},
                  close);
    EXPECT_EQ(FindLastCall(log, "waveInClose"), static_cast<int>(log.size()) - 1)
        << "closing the device is the last thing done";
    for (const WAVEHDR& h : captureRing.headers) {
        EXPECT_EQ(h.dwFlags & static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), 0u);
    }
    EXPECT_TRUE(app.Stderr().empty()) << app.Stderr();
    ExpectAllReleased();
}

TEST(AppLifecycle, ClientAreaIs200By300WhateverTheFrame)
{
    struct Frame {
        int border;
        int caption;
    };
    for (const Frame f : {Frame{0, 0}, Frame{4, 20}, Frame{1, 37}, Frame{9, 0}}) {
        SCOPED_TRACE(testing::Message() << "frame " << f.border << " caption " << f.caption);
        apptest::App app;
        app.SetFrame(f.border, f.caption);
        app.Start();
        const headless::WindowView view = app.View();
        EXPECT_EQ(view.clientWidth, 200);
        EXPECT_EQ(view.clientHeight, 300);
        EXPECT_EQ(view.shownWidth, 200);
        EXPECT_EQ(view.shownHeight, 300);
        EXPECT_TRUE(view.visible);
        // The top-left corner stays where the system put it.
        EXPECT_EQ(view.outer.left, 100);
        EXPECT_EQ(view.outer.top, 100);
        // Without a frame the window already has the right size and is not moved.
        EXPECT_EQ(CountCalls(headless::CallLog(), "MoveWindow"),
                  f.border == 0 && f.caption == 0 ? 0 : 1);
        EXPECT_EQ(app.CloseAndJoin(), 0);
    }
}

// A zoom that would take the window past its monitor's work area moves it up and left as far as
// needed; where it cannot fit, its top-left stays at the work area's. The window starts with its
// outer top-left at 100, 100 and a frame of 4-pixel borders and a 20-pixel caption.
TEST(AppLifecycle, ZoomKeepsTheWindowInItsMonitorsWorkArea)
{
    struct Case {
        const char* name;
        RECT screen;
        RECT work;
        unsigned zoom;
        LONG left;
        LONG top;
    };
    const Case cases[] = {
        {"room enough: it stays", {0, 0, 1920, 1200}, {0, 0, 1920, 1200}, 4, 100, 100},
        {"zoom 3 fits after moving up", {0, 0, 1366, 768}, {0, 0, 1366, 768}, 3, 100, 40},
        {"zoom 4 is too high: the top stays in view",
         {0, 0, 1366, 768},
         {0, 0, 1366, 768},
         4,
         100,
         0},
        {"panels above and below: the top one wins",
         {0, 0, 1366, 768},
         {0, 30, 1366, 738},
         3,
         100,
         30},
        {"too wide and too high", {0, 0, 640, 480}, {0, 0, 640, 480}, 4, 0, 0},
        {"the work area away from the origin", {0, 0, 800, 600}, {100, 120, 800, 600}, 2, 100, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apptest::App app;
        app.Start();
        headless::SetScreen(c.screen, c.work);
        headless::PressKey('0' + c.zoom);
        ASSERT_TRUE(app.WaitIdle());
        const headless::WindowView view = app.View();
        EXPECT_EQ(view.clientWidth, static_cast<int>(200 * c.zoom));
        EXPECT_EQ(view.clientHeight, static_cast<int>(100 + 200 * c.zoom));
        EXPECT_EQ(view.outer.left, c.left);
        EXPECT_EQ(view.outer.top, c.top);
        EXPECT_EQ(app.CloseAndJoin(), 0);
    }
}

TEST(AppLifecycle, TimerThatFailsToStartLeavesTheWindowInItsInitialState)
{
    apptest::App app;
    app.SetTone(440, 16000);
    headless::FailTimerStarts(1);
    app.Start();
    const headless::WindowView first = app.View();
    // A black chart with no column drawn and the two zero readings.
    for (int y = 100; y < 300; ++y) {
        for (int x = 0; x < 200; ++x) {
            ASSERT_EQ(first.Pixel(x, y), apptest::kBlack) << x << "," << y;
        }
    }
    std::vector<std::string> lines;
    for (const apptest::TextLine& line : app.LastPaintText()) {
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"    0.00 Hz", "    0.00 dB"}));

    app.Run(2000);
    const headless::WindowView later = app.View();
    EXPECT_EQ(later.pixels, first.pixels);
    const std::vector<std::string> log = headless::CallLog();
    EXPECT_EQ(CountCalls(log, "waveInGetPosition"), 0);
    EXPECT_EQ(CountCalls(log, "SendMessageA"), 0);
    EXPECT_EQ(toolState.result.frequencyHz.load(), 0.0);

    const size_t running = headless::CallLog().size();
    EXPECT_EQ(app.CloseAndJoin(), 0);
    const std::vector<std::string> all = headless::CallLog();
    const std::vector<std::string> closing(all.begin() + static_cast<long>(running), all.end());
    EXPECT_EQ(CountCalls(closing, "timeKillEvent"), 0) << "there is no timer to stop";
    ExpectAllReleased();
}

// SIGTERM and SIGINT reach the program as a quit request: the window closes as if the user had
// closed it, with the same order of releases and exit code 0.
TEST(AppLifecycle, QuitRequestEndsLikeAClose)
{
    apptest::App app;
    app.SetTone(440, 16000);
    app.Start();
    app.Run(200);
    const int running = static_cast<int>(headless::CallLog().size());
    headless::RequestQuit();
    EXPECT_EQ(app.Join(), 0);
    const std::vector<std::string> log = headless::CallLog();
    ExpectInOrder(log,
                  {"DestroyWindow", "timeKillEvent", "DeleteDC", "PostQuitMessage 0",
                   "timeEndPeriod", "waveInStop", "waveInReset", "waveInClose"},
                  running);
    EXPECT_TRUE(app.Stderr().empty()) << app.Stderr();
    ExpectAllReleased();
}

struct FailureCase {
    const char* name;
    void (*arrange)();
    const char* message;
    // Whether the device had been opened (and must have been closed again).
    bool deviceOpened;
};

LRESULT CALLBACK OtherProc(HWND window, UINT message, WPARAM first, LPARAM second)
{
    return DefWindowProcA(window, message, first, second);
}

const FailureCase kFailures[] = {
    {"no input device", [] { headless::SetInputDevicePresent(false); },
     "tovalisk: no sound input device is available\n", false},
    // A class of that name already exists, so registering the program's fails.
    {"class registration",
     [] {
         WNDCLASSEXA wc{};
         wc.cbSize = sizeof wc;
         wc.lpfnWndProc = OtherProc;
         wc.hInstance = GetModuleHandleA(nullptr);
         wc.lpszClassName = "Tovalisk";
         ASSERT_NE(RegisterClassExA(&wc), 0);
     },
     "tovalisk: the main window class could not be registered\n", false},
    {"window creation", [] { headless::FailNextWindowCreation(); },
     "tovalisk: the main window could not be created\n", true},
};

// The ways a user (or the system) dismisses the message box.
struct Dismissal {
    const char* name;
    void (*act)(const headless::WindowView& box);
};

const Dismissal kDismissals[] = {
    {"Return", [](const headless::WindowView&) { headless::PressKey(VK_RETURN); }},
    {"Space", [](const headless::WindowView&) { headless::PressKey(VK_SPACE); }},
    {"Escape", [](const headless::WindowView&) { headless::PressKey(VK_ESCAPE); }},
    // The OK button sits centred at the bottom, 16 pixels above the edge.
    {"a click on OK",
     [](const headless::WindowView& box) {
         headless::Click(box.clientWidth / 2 - 30, box.clientHeight - 20);
     }},
    {"the close button", [](const headless::WindowView&) { headless::RequestClose(); }},
    {"a termination signal", [](const headless::WindowView&) { headless::RequestQuit(); }},
};

TEST(AppLifecycle, EachStartUpFailureEndsWithCode1AndOneLineSayingWhatIsMissing)
{
    size_t round = 0;
    for (const FailureCase& c : kFailures) {
        for (int twice = 0; twice < 2; ++twice) {
            const Dismissal& d = kDismissals[round++ % std::size(kDismissals)];
            SCOPED_TRACE(std::string(c.name) + ", dismissed by " + d.name);
            apptest::App app;
            app.SetTone(440, 16000);
            c.arrange();
            app.Start();
            // The box waits for the user, showing the same words as the line on stderr: a user
            // with no console reads them there.
            ASSERT_FALSE(app.Ended()) << "the box did not wait";
            std::string words = c.message;
            words = words.substr(std::string("tovalisk: ").size());
            words.pop_back();
            const std::optional<headless::WindowView> box = headless::TopWindow("Tovalisk");
            ASSERT_TRUE(box.has_value());
            EXPECT_TRUE(box->visible);
            EXPECT_EQ(FindCall(headless::CallLog(), "TextOutA 52 16 " + words),
                      FindCall(headless::CallLog(), "TextOutA"))
                << "the words are the box's first text, right of its red mark";
            EXPECT_EQ(box->Pixel(20, 20), RGB(200, 30, 30));
            // Away from the OK button nothing happens.
            headless::Click(2, 2);
            EXPECT_TRUE(app.WaitIdle());
            EXPECT_FALSE(app.Ended());
            d.act(*box);
            // Join is watched: a failure that leaves the program hanging ends the test.
            EXPECT_EQ(app.Join(), 1);
            EXPECT_EQ(app.Stderr(), c.message);
            const std::vector<std::string> log = headless::CallLog();
            const int shown = FindCall(log, "MessageBoxA " + words);
            EXPECT_GE(shown, 0);
            EXPECT_EQ(CountCalls(log, "MessageBoxA"), 1);
            // The device is already released while the box waits.
            EXPECT_LT(FindLastCall(log, "waveInClose"), shown);
            EXPECT_EQ(FindCall(log, "ShowWindow 10"), -1) << "the main window is never shown";
            EXPECT_EQ(FindCall(log, "timeBeginPeriod"), -1);
            EXPECT_EQ(FindCall(log, "timeSetEvent"), -1);
            if (c.deviceOpened) {
                // Released before the end, in the shut-down order.
                ExpectInOrder(log, {"waveInStart", "waveInStop", "waveInReset",
                                    "waveInUnprepareHeader", "waveInClose"});
                EXPECT_EQ(CountCalls(log, "waveInUnprepareHeader"), 4);
            } else {
                EXPECT_EQ(FindCall(log, "waveInPrepareHeader"), -1);
            }
            ExpectAllReleased();
        }
    }
}

// A window the system has minimised or unmapped is not painted, while the ticks go on drawing
// columns; once it is back, one paint shows the chart scrolled by every column drawn meanwhile.
TEST(AppLifecycle, ConcealedWindowIsNotPaintedUntilItIsBackThenOnce)
{
    apptest::App app;
    app.SetTone(440, 16000);
    app.Start();
    // The first columns, drawn before the first measurement, carry no dots: they mark the scroll.
    app.Run(500);
    const headless::WindowView before = app.View();
    ASSERT_NE(before.Pixel(199, 194), before.Pixel(190, 194));

    headless::Conceal();
    app.WaitIdle();
    const size_t logAtConceal = headless::CallLog().size();
    const uint32_t columns = toolState.view.chartColumn;
    app.Run(1000);
    // A resize asks for a repaint too; it waits like the rest.
    app.Press('2');
    app.Press('1');
    EXPECT_EQ(toolState.view.chartColumn - columns, 10u);
    const std::vector<std::string> hidden = headless::CallLog();
    EXPECT_EQ(
        CountCalls({hidden.begin() + static_cast<long>(logAtConceal), hidden.end()}, "BeginPaint"),
        0);
    EXPECT_EQ(app.View().presents, before.presents);

    headless::Reveal();
    app.WaitIdle();
    const std::vector<std::string> shown = headless::CallLog();
    EXPECT_EQ(
        CountCalls({shown.begin() + static_cast<long>(hidden.size()), shown.end()}, "BeginPaint"),
        1);
    const headless::WindowView after = app.View();
    EXPECT_EQ(after.presents, before.presents + 1);
    int moved = 0;
    for (int y = 100; y < 300; ++y) {
        for (int x = 0; x < 190; ++x) {
            moved += after.Pixel(x, y) == before.Pixel(x + 10, y);
        }
    }
    EXPECT_EQ(moved, 190 * 200) << "the chart did not scroll by the 10 columns drawn while hidden";
    EXPECT_EQ(after.Pixel(199, 194), apptest::kRed);
    EXPECT_EQ(app.CloseAndJoin(), 0);
}

// Closing while ticks are under way: a tick may be blocked in its send to the window thread
// while that thread destroys the window, or start while the window goes. Display ticks come at
// every tick (interval 10 ms), so every tick sends. Run under both sanitizers.
TEST(AppLifecycle, ClosingWhileTicksAreInFlightEndsWithCode0)
{
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        apptest::App app;
        app.SetTone(440, 16000);
        app.Start();
        const int variant = round % 4;
        if (variant < 3) {
            app.PressWith('H', VK_DOWN, 9);
            ASSERT_EQ(toolState.settings.displayInterval.load(), 10u);
        }
        app.Step(9 + round % 5);
        switch (variant) {
        case 0:
            // The close request is waiting when the tick sends.
            app.Close();
            apptest::Watched("a tick racing the close", [] { headless::Advance(10); });
            break;
        case 1:
            // The tick is under way when the close request comes.
            apptest::Watched("a tick racing the close", [&] {
                headless::StartAdvance(10);
                app.Close();
                headless::WaitTimerCalls();
            });
            break;
        case 2:
            // Ticks keep coming all through the shut-down.
            app.Close();
            apptest::Watched("ticks through the shut-down", [&] {
                while (!app.Ended()) {
                    headless::Advance(10);
                }
            });
            break;
        default:
            // A late tick with a quarter of a second to analyse, while the window goes and the
            // ring is released after it.
            app.Close();
            apptest::Watched("a late tick racing the close", [] { headless::Advance(250); });
            break;
        }
        ASSERT_EQ(app.Join(), 0);
        ExpectAllReleased();
    }
}

} // namespace
