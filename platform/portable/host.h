#pragma once

// The host contract: everything the portable layer needs of the system it runs on, and the few
// calls a host makes back into the layer. A host is picked at link time: the SDL host for the
// real programs, the headless host for tests.
//
// How to add a host
// - Write one set of files under hosts/<name>/ against this header only, and a CMake library
//   for them beside the others in portable/CMakeLists.txt.
// - Define every function in namespace host below (sound and display), and kSimulation.
//   A host that does not record sound or show windows still defines those entries and fails
//   them (SoundOpen and CreateDisplayWindow return false and null), as on a system without.
// - Define kSimulation as null. The layer then keeps time on the system's monotonic clock,
//   runs timers on it, keeps no call log and behaves as a real system does. Only a host that
//   simulates the system for tests (the headless one) supplies a Simulation; the layer reads
//   it once, at its first clock read, timer or log call (host_access.h).
// - Open the file with what the host supports and what it lacks, as the others do.
// - Calls into the layer: hand recorded sound to mm::SoundArrived; the other calls at the end
//   of this header are for a simulating host that starts over between tests.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IconImage;

namespace host {

// Sound input: 48 kHz, mono, signed 16-bit.
// The input devices there are, by name, in the system's order; empty when there are none or the
// host cannot tell. While recording, a host may answer with the list it had when it opened.
// `defaultInput`, when given, gets the name of the system's default input among them, or stays
// empty when the host cannot tell which it is.
std::vector<std::string> SoundInputs(std::string* defaultInput = nullptr);
// Starts recording from the input named `input` (one of SoundInputs), or from the default
// input when it is null; false when there is no such device. From then on the host hands what
// it records to mm::SoundArrived, from a thread of its own, until SoundClose. If the device
// goes away the host stops handing over sound and resumes once that input (or, when none was
// named, a default input) is there again. None of these calls needs a window.
bool SoundOpen(const char* input = nullptr);
// Once this returns, mm::SoundArrived is not called again (until the next SoundOpen).
void SoundClose();

// A host's native window; each host defines it. All display calls except WakeDisplayWaiter
// come from the window thread.
struct DisplayWindow;

// Reaches the display before the program records sound or makes windows (the window service
// calls it when a class is registered; later calls return at once). A host that finds no
// display, or one that does not answer within a few seconds, ends the process with exit code 1
// and one line on stderr naming what is missing, as it does when it loses the display. From
// here until its first window exists, SIGINT and SIGTERM end the process at once with exit
// code 0 (nothing was shown); from then on they arrive as a QuitRequest.
void ConnectDisplay();

// Thickness of the frame around the client area, in pixels.
struct DisplayFrame {
    int left;
    int top;
    int right;
    int bottom;
};

// Tells CreateDisplayWindow to let the host choose where the window goes.
inline constexpr int kDefaultPosition = INT32_MIN;

struct DisplayWindowParams {
    const char* caption;
    // Screen position of the client area's top-left corner, or kDefaultPosition for both.
    int clientX;
    int clientY;
    int clientWidth;
    int clientHeight;
    // The largest image of the class's icon, or null.
    const IconImage* icon;
};

// The frame a new window will get (the real one may be known only after creation).
DisplayFrame ExpectedDisplayFrame();

// A rectangle on the screen: left and top inclusive, right and bottom exclusive.
struct DisplayArea {
    int left;
    int top;
    int right;
    int bottom;
};

// The monitor (0 for the first) that shows most of `window`, or the first when `window` is
// null; -1 when there is none.
int DisplayMonitorOf(DisplayWindow* window);
// The whole of monitor `monitor` and its work area (less the desktop's panels and docks);
// false when there is no such monitor.
bool DisplayMonitorBounds(int monitor, DisplayArea* whole, DisplayArea* work);

// Created hidden; nullptr when the host cannot make a window.
DisplayWindow* CreateDisplayWindow(const DisplayWindowParams& params);
void DestroyDisplayWindow(DisplayWindow* window);
DisplayFrame DisplayWindowFrame(DisplayWindow* window);
void DisplayWindowPosition(DisplayWindow* window, int* clientX, int* clientY);
void MoveDisplayWindow(DisplayWindow* window, int clientX, int clientY, int clientWidth,
                       int clientHeight);
void ShowDisplayWindow(DisplayWindow* window, bool visible, bool minimised);
// Shows new client pixels: 0x00RRGGBB, top row first, `width` values per row.
void PresentDisplayWindow(DisplayWindow* window, const uint32_t* pixels, int width, int height);

// QuitRequest: the system asks the whole program to end (a termination signal); it names no
// window. Concealed: the system took the window off the screen (minimised, unmapped) while the
// program still counts it visible; Revealed: it is on the screen again and needs a paint.
// ButtonUp: the left mouse button was let go over the window's client area.
enum class DisplayEventKind {
    KeyDown,
    KeyUp,
    CloseRequest,
    Exposed,
    QuitRequest,
    Concealed,
    Revealed,
    ButtonUp
};

struct DisplayEvent {
    DisplayEventKind kind;
    DisplayWindow* window;
    // Windows virtual-key code for key events.
    unsigned virtualKey;
    // A key-down produced by the keyboard's auto-repeat.
    bool repeat;
    // Where in the client area, for ButtonUp.
    int x = 0;
    int y = 0;
};

// Takes the next pending event without blocking; false when there is none.
bool PollDisplayEvent(DisplayEvent* event);
// Blocks until an event may be pending or WakeDisplayWaiter was called since the caller's last
// return from here; spurious returns are allowed.
void WaitDisplayEvent();
// Any thread: makes a current or the next WaitDisplayEvent return.
void WakeDisplayWaiter();

// A simulated system, for a host that runs the layer under a test's control. An entry left
// null is the real system's; the clock and timer entries go together, since timers wait on the
// clock. Time is in microseconds on a monotonic 64-bit clock for timers, in wrapping
// milliseconds for the clock behind timeGetTime.
struct Simulation {
    // The clock behind timeGetTime.
    uint32_t (*clockMs)();
    // timeBeginPeriod (raised) and timeEndPeriod that succeeded.
    void (*timerResolution)(uint32_t period, bool raised);
    uint64_t (*timerNowUs)();
    // False makes timeSetEvent fail.
    bool (*timerMayStart)();
    // Brackets the life of timer `id`'s thread: Begins before it is started, Ends as its
    // last act.
    void (*timerThreadBegins)(uint32_t id);
    void (*timerThreadEnds)(uint32_t id);
    // Blocks timer `id`'s thread until timerNowUs() >= deadline (true) or `killed` is set
    // (false).
    bool (*timerSleepUntil)(uint32_t id, uint64_t deadlineUs, const std::atomic<bool>& killed);
    // Timer `id` has just been killed: wake its thread so that it sees `killed`.
    void (*timerKilled)(uint32_t id);
    // The position a device starts at after open and reset (a real device: 0).
    uint32_t (*soundStartPosition)();
    // Whether the device takes one more buffer now (a real device always does).
    bool (*soundTakesBuffer)();
    // Every platform operation reports itself here, so that tests can check the order of
    // calls. `detail` may be empty.
    void (*logCall)(const char* operation, const char* detail);
};

// Each host defines this once, as a constant: null on a host that runs on a real system.
extern const Simulation* const kSimulation;

} // namespace host

// Calls a host makes into the layer.
namespace mm {

// Recorded sound, in recording order.
void SoundArrived(const int16_t* samples, size_t count);

// The input went away (false) or is back (true); the layer tells the program, if it asked.
void SoundInputChanged(bool present);

// Kills every timer and waits for the timer threads, closes the wave device whatever its state,
// forgets the input devices it listed and the timer resolution requests: for a host that
// starts over between tests.
void CloseEverything();

} // namespace mm

namespace portable {

// Forgets every class, window, queue and key state, as at process start; pending sends return
// 0. Drawing objects stay (their count shows what a test leaked). Call with no window thread
// running.
void ResetWindowing();

// Drawing objects made by the program and not yet released (stock objects excluded).
int LiveDrawingObjects();

} // namespace portable
