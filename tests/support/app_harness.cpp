/*
 * Runs the program's WinMain on a thread of its own against the headless platform layer. App's
 * constructor resets the fake host and the program's globals. Start routes stderr through a pipe,
 * launches WinMain and waits until the window is idle. The stepping and key methods feed the
 * headless layer and then wait for idleness again. Close only requests the close; Join waits for
 * WinMain to return, joins its thread and restores stderr. Waits that could hang run under
 * Guarded, which arms one process-wide Watchdog; if a wait outlasts HangSeconds, the process exits
 * with code 124 and prints the last platform calls.
 */
#include "tests/support/app_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "capture/capture_ring.h"
#include "capture/capture_tick.h"
#include "core/detector.h"
#include "core/tool_state.h"
#include "kept_window/kept_window.h"
#include "ui/chart.h"
#include "ui/panel.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;

// Where a hang report goes: the real stderr, also while the program's is being captured.
std::atomic<int> reportFd{STDERR_FILENO};

// Uses raw write, not stdio, so the report reaches the saved descriptor. The loop handles partial
// writes, and an error or a zero-byte write gives up.
void Report(const std::string& text)
{
    const int fd = reportFd.load();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// One wait at a time is watched; when it outlasts HangSeconds the process ends with a report,
// since a thread stuck inside the program cannot be taken back.
class Watchdog {
  public:
    // A function-local static is initialized once even under concurrent first calls, so only one
    // watch thread starts.
    static Watchdog& Get()
    {
        // Never destroyed: its thread sleeps on it until the process ends.
        static Watchdog* watchdog = new Watchdog;
        return *watchdog;
    }

    // Bumping the generation sends a Watch that is waiting on an earlier deadline back to pick up
    // this one.
    void Arm(const char* what)
    {
        std::lock_guard lock(mutex_);
        what_ = what;
        deadline_ = Clock::now() + std::chrono::seconds(HangSeconds());
        ++generation_;
        changed_.notify_all();
    }

    // The bump also wakes a pending wait_until, so a disarmed wait never fires.
    void Disarm()
    {
        std::lock_guard lock(mutex_);
        what_ = nullptr;
        ++generation_;
        changed_.notify_all();
    }

  private:
    Watchdog()
    {
        std::thread([this] { Watch(); }).detach();
    }

    void Watch()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return what_ != nullptr; });
            const uint64_t armed = generation_;
            const auto deadline = deadline_;
            // The call returns false only when the deadline passes with the generation unchanged,
            // meaning the same Arm is still in force; any Arm or Disarm in between restarts the
            // loop.
            if (changed_.wait_until(lock, deadline, [&] { return generation_ != armed; })) {
                continue;
            }
            Hung(what_);
        }
    }

    [[noreturn]] static void Hung(const char* what)
    {
        std::string text = "apptest: the program hangs: " + std::string(what) +
                           " did not finish in " + std::to_string(HangSeconds()) +
                           " s. Last platform calls:\n";
        const std::vector<std::string> log = headless::CallLog();
        // Shows at most the last 40 calls; e.g. a log of 100 entries prints entries 60 to 99.
        const size_t from = log.size() > 40 ? log.size() - 40 : 0;
        for (size_t i = from; i < log.size(); ++i) {
            text += "  " + log[i] + "\n";
        }
        Report(text);
        // _Exit ends the process without running destructors or atexit handlers.
        std::_Exit(124);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const char* what_ = nullptr;
    Clock::time_point deadline_;
    uint64_t generation_ = 0;
};

// The local Disarm object's destructor runs however f leaves (a return, an exception, or a return
// made by a failed ASSERT), so the watchdog is disarmed on every path; Guarded returns f's result.
template <typename F> auto Guarded(const char* what, F&& f)
{
    Watchdog::Get().Arm(what);
    struct Disarm {
        ~Disarm()
        {
            Watchdog::Get().Disarm();
        }
    } disarm;
    return f();
}

} // namespace

// Missing, non-numeric (atoi gives 0) or non-positive values fall back to 60 seconds.
int HangSeconds()
{
    const char* text = std::getenv("TOVALISK_HANG_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

void Watched(const char* what, const std::function<void()>& f)
{
    Guarded(what, f);
}

void ResetHostAndProgram()
{
    headless::ResetSound();
    headless::ResetDisplay();
    headless::ClearCallLog();

    // What a fresh process holds before WinMain; WinMain sets the rest itself.
    KeepMainWindow(nullptr);
    chart = ChartState{};
    panel = PanelState{};
    ResetTick();
    ResetCaptureRing();
    ResetDetector();
    InitToolState();
}

bool Matches(const std::string& entry, std::string_view name)
{
    // The name must be the entire entry or be followed by a space, so "EndPaint" matches "EndPaint
    // 3" but not "EndPaintEx".
    return entry.size() >= name.size() && std::string_view(entry).substr(0, name.size()) == name &&
           (entry.size() == name.size() || entry[name.size()] == ' ');
}

int FindCall(const std::vector<std::string>& log, std::string_view name, int from)
{
    // A negative `from` starts at 0; the result is -1 when nothing matches.
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < log.size(); ++i) {
        if (Matches(log[i], name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int FindLastCall(const std::vector<std::string>& log, std::string_view name)
{
    // i-- > 0 walks from the last index down to 0 without the unsigned index wrapping.
    for (size_t i = log.size(); i-- > 0;) {
        if (Matches(log[i], name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CountCalls(const std::vector<std::string>& log, std::string_view name)
{
    int count = 0;
    for (const std::string& entry : log) {
        count += Matches(entry, name) ? 1 : 0;
    }
    return count;
}

std::vector<TextLine> TextOuts(const std::vector<std::string>& log)
{
    std::vector<TextLine> lines;
    constexpr std::string_view kName = "TextOutA ";
    for (const std::string& entry : log) {
        if (entry.rfind(kName, 0) != 0) {
            continue;
        }
        // "TextOutA x y text"
        TextLine line{};
        int consumed = 0;
        // %n records the characters read up to the end of y; an entry with fewer than two numbers
        // is skipped.
        if (std::sscanf(entry.c_str() + kName.size(), "%d %d%n", &line.x, &line.y, &consumed) < 2) {
            continue;
        }
        // One blank separates the position from the text, which may itself start with blanks.
        const size_t text = kName.size() + static_cast<size_t>(consumed) + 1;
        line.text = text < entry.size() ? entry.substr(text) : std::string();
        lines.push_back(std::move(line));
    }
    return lines;
}

App::App()
{
    ResetHostAndProgram();
}

App::~App()
{
    // The thread was never started or is already joined, so only stderr needs restoring.
    if (!thread_.joinable()) {
        RestoreStderr();
        return;
    }
    // Closing a still-running program first keeps the joinable thread from being destroyed, which
    // would call std::terminate.
    if (!ended_.load()) {
        Close();
    }
    Join();
}

void App::SetFrame(int border, int caption)
{
    headless::SetFrame(border, caption);
}

void App::SetTone(int frequency, int amplitude)
{
    // The phase from p mod 48000 keeps every second of a whole-hertz tone identical.
    headless::SetSignal([frequency, amplitude](uint64_t p) {
        const double phase =
            2.0 * std::numbers::pi * frequency * static_cast<double>(p % 48000) / 48000.0;
        return static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
    });
}

void App::Start(int showCommand)
{
    if (thread_.joinable()) {
        ADD_FAILURE() << "App::Start called twice";
        return;
    }
    // Standard error goes through a pipe: what arrives is kept and passed on to the real
    // stderr at once, so that a sanitizer's report is not lost if the process dies.
    std::fflush(stderr);
    int ends[2];
    savedStderr_ = ::dup(STDERR_FILENO);
    // If dup or pipe fails, stderr stays as it was and Stderr() captures nothing; the program
    // still starts.
    if (savedStderr_ >= 0 && ::pipe(ends) == 0) {
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        // Hang reports then go straight to the saved real stderr, not into the pipe.
        reportFd.store(savedStderr_);
        const int readEnd = ends[0];
        const int passOn = savedStderr_;
        stderrReader_ = std::thread([this, readEnd, passOn] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                // read gives 0 once RestoreStderr has removed the pipe's last writer.
                if (n <= 0) {
                    break;
                }
                {
                    std::lock_guard lock(stderrMutex_);
                    stderrText_.append(buffer, static_cast<size_t>(n));
                }
                (void)!::write(passOn, buffer, static_cast<size_t>(n));
            }
            ::close(readEnd);
        });
    }
    joined_ = false;
    thread_ = std::thread([this, showCommand] {
        // WinMain takes a non-const char*, so the empty command line is a writable static array.
        static char commandLine[] = "";
        exitCode_.store(WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, showCommand));
        ended_.store(true);
    });
    Guarded("the start-up (until the window waits for input or WinMain returns)", [&] {
        // Checking ended_ keeps an early return from WinMain from leaving this wait spinning until
        // the watchdog fires.
        while (!ended_.load() && !headless::IsIdle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

bool App::Ended() const
{
    return ended_.load();
}

bool App::WaitIdle()
{
    // Once WinMain has ended, no window thread is left to become idle, so the call reports false
    // without waiting.
    if (ended_.load()) {
        return false;
    }
    return Guarded("waiting for the window thread to become idle",
                   [] { return headless::WaitIdle(); });
}

void App::Step(int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        Guarded("a 10 ms tick", [] { headless::StepTimer(); });
        WaitIdle();
    }
}

void App::Advance(uint32_t ms)
{
    Guarded("advancing the clock", [ms] { headless::Advance(ms); });
    WaitIdle();
}

void App::Run(uint32_t ms)
{
    // Only whole 10 ms ticks are run; e.g. 25 ms gives 2 ticks.
    Step(static_cast<int>(ms / 10));
}

void App::Press(unsigned virtualKey, int repeats)
{
    headless::PressKey(virtualKey, repeats);
    WaitIdle();
}

void App::KeyDown(unsigned virtualKey, bool repeat)
{
    headless::KeyDown(virtualKey, repeat);
    WaitIdle();
}

void App::KeyUp(unsigned virtualKey)
{
    headless::KeyUp(virtualKey);
    WaitIdle();
}

// The selector is held for all the presses, and idleness is awaited only once, after the release.
void App::PressWith(unsigned selector, unsigned key, int times)
{
    headless::KeyDown(selector);
    for (int i = 0; i < times; ++i) {
        headless::PressKey(key);
    }
    headless::KeyUp(selector);
    WaitIdle();
}

void App::Close()
{
    headless::RequestClose();
}

int App::Join()
{
    // Never started or already joined: returns the last stored exit code.
    if (!thread_.joinable()) {
        return exitCode_.load();
    }
    Guarded("waiting for WinMain to return", [&] {
        while (!ended_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // ended_ is set as the thread's final step, so this join follows the guarded poll almost at
    // once.
    thread_.join();
    joined_ = true;
    RestoreStderr();
    return exitCode_.load();
}

int App::CloseAndJoin()
{
    Close();
    return Join();
}

void App::RestoreStderr()
{
    if (savedStderr_ < 0) {
        return;
    }
    std::fflush(stderr);
    // Once fd 2 is the real stderr again the pipe has no writer left, and the reader ends.
    ::dup2(savedStderr_, STDERR_FILENO);
    if (stderrReader_.joinable()) {
        stderrReader_.join();
    }
    // reportFd returns to fd 2 only after the reader has drained the pipe; setting savedStderr_ to
    // -1 makes later calls do nothing.
    reportFd.store(STDERR_FILENO);
    ::close(savedStderr_);
    savedStderr_ = -1;
}

std::string App::Stderr() const
{
    // The lock is needed because the reader thread appends to the text while the program runs.
    std::lock_guard lock(stderrMutex_);
    return stderrText_;
}

bool App::HasWindow() const
{
    return headless::TopWindow(kCaption).has_value();
}

headless::WindowView App::View() const
{
    std::optional<headless::WindowView> view = headless::TopWindow(kCaption);
    // A missing window is recorded as a non-fatal failure, and a default view is returned.
    if (!view) {
        ADD_FAILURE() << "no window named " << kCaption;
        return headless::WindowView{};
    }
    return *view;
}

COLORREF App::Pixel(int x, int y) const
{
    return View().Pixel(x, y);
}

std::vector<TextLine> App::LastPaintText() const
{
    const std::vector<std::string> log = headless::CallLog();
    // With no EndPaint, end is -1 and the result is empty. Otherwise the search walks back to the
    // nearest BeginPaint; e.g. [BeginPaint, TextOutA 1 2 a, EndPaint] parses entries 0 to 1.
    const int end = FindLastCall(log, "EndPaint");
    int begin = end;
    while (begin >= 0 && !Matches(log[static_cast<size_t>(begin)], "BeginPaint")) {
        --begin;
    }
    if (begin < 0) {
        return {};
    }
    return TextOuts(std::vector<std::string>(log.begin() + begin, log.begin() + end));
}

} // namespace apptest
