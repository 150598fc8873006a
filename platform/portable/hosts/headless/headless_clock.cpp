// Headless host, clock and timers: what it supports and its limits.
// - A virtual clock in whole milliseconds that moves only when the test advances it; timeGetTime
//   reads it (settable, wraps at 2^32); timer deadlines use a separate 64-bit count that the
//   test cannot set, so moving timeGetTime never disturbs a timer.
// - Each step first hands the step's sound to the device (headless_sound.cpp), then moves the
//   clocks, then lets the due timers make their calls.
// - Timer threads are real threads that wait on the virtual clock; one test thread advances
//   time. A timer call that advances time itself would wait for itself: it is not supported.
// - Timer start failures on demand. The timer resolution is only counted; it changes nothing.

#include <cassert>
#include <mutex>

#include "platform/portable/hosts/headless/headless_host.h"
#include "platform/portable/hosts/headless/headless_sound.h"

using headless::Host;
using headless::SoundHost;

namespace {

// Caller holds the mutex.
bool CallsStarted(const SoundHost& h)
{
    for (const auto& [id, t] : h.timers) {
        if (!t.killed && t.calledInStep != h.step && !(t.parked && t.deadlineUs > h.nowUs)) {
            return false;
        }
    }
    return true;
}

// Caller holds the mutex. Killed timers count until their thread has ended.
bool CallsFinished(const SoundHost& h)
{
    for (const auto& [id, t] : h.timers) {
        if (t.killed || !t.parked || t.deadlineUs <= h.nowUs) {
            return false;
        }
    }
    return true;
}

void Move(uint32_t ms)
{
    headless::DeliverStep(ms);
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.nowUs += uint64_t{ms} * 1000;
    h.step++;
    h.changed.notify_all();
}

} // namespace

// Simulation entries.

uint32_t headless::sim::ClockMs()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return h.timeBase + static_cast<uint32_t>(h.nowUs / 1000);
}

void headless::sim::TimerResolution(uint32_t, bool raised)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.periodBalance += raised ? 1 : -1;
}

uint64_t headless::sim::TimerNowUs()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return h.nowUs;
}

bool headless::sim::TimerMayStart()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    if (h.timerFailures > 0) {
        h.timerFailures--;
        return false;
    }
    return true;
}

void headless::sim::TimerThreadBegins(uint32_t id)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.timers[id] = TimerThread{};
}

void headless::sim::TimerThreadEnds(uint32_t id)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.timers.erase(id);
    h.changed.notify_all();
}

bool headless::sim::TimerSleepUntil(uint32_t id, uint64_t deadlineUs,
                                    const std::atomic<bool>& killed)
{
    SoundHost& h = Host();
    std::unique_lock lock(h.mutex);
    TimerThread& t = h.timers[id];
    t.parked = true;
    t.deadlineUs = deadlineUs;
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return killed.load() || h.nowUs >= deadlineUs; });
    t.parked = false;
    t.calledInStep = h.step;
    h.changed.notify_all();
    return !killed.load();
}

void headless::sim::TimerKilled(uint32_t id)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    auto it = h.timers.find(id);
    if (it != h.timers.end()) {
        it->second.killed = true;
    }
    h.changed.notify_all();
}

// Test interface.

void headless::StartAdvance(uint32_t ms)
{
    Move(ms);
    SoundHost& h = Host();
    std::unique_lock lock(h.mutex);
    h.changed.wait(lock, [&] { return CallsStarted(h); });
}

void headless::WaitTimerCalls()
{
    SoundHost& h = Host();
    std::unique_lock lock(h.mutex);
    h.changed.wait(lock, [&] { return CallsFinished(h); });
}

void headless::Advance(uint32_t ms)
{
    Move(ms);
    WaitTimerCalls();
}

void headless::StepTimer()
{
    Advance(10);
}

void headless::SetTime(uint32_t ms)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.timeBase = ms - static_cast<uint32_t>(h.nowUs / 1000);
}

void headless::FailTimerStarts(unsigned count)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.timerFailures = count;
}

int headless::TimePeriodBalance()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return h.periodBalance;
}

unsigned headless::LiveTimers()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    unsigned live = 0;
    for (const auto& [id, t] : h.timers) {
        live += t.killed ? 0u : 1u;
    }
    return live;
}

unsigned headless::TimerThreads()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return static_cast<unsigned>(h.timers.size());
}
