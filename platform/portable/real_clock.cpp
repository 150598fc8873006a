// The real system's time: timeGetTime is the monotonic clock in milliseconds, wrapped to 32
// bits; timer threads sleep until absolute deadlines on the same clock, and a kill wakes every
// sleeper so that the killed one sees its flag. The timer resolution needs no change on the
// systems this layer runs on: timeBeginPeriod and timeEndPeriod only succeed. These entries
// fill whatever a host's Simulation leaves out.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/portable/host_access.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SleepRoom {
    std::mutex mutex;
    std::condition_variable wake;
};

SleepRoom& Room()
{
    // Never destroyed: timer threads may still sleep here while the process exits.
    static SleepRoom& room = *new SleepRoom;
    return room;
}

uint32_t ClockMs()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

void TimerResolution(uint32_t, bool) {}

uint64_t TimerNowUs()
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
    return static_cast<uint64_t>(us.count());
}

bool TimerMayStart()
{
    return true;
}

void TimerThreadMark(uint32_t) {}

bool TimerSleepUntil(uint32_t, uint64_t deadlineUs, const std::atomic<bool>& killed)
{
    SleepRoom& room = Room();
    const Clock::time_point deadline{std::chrono::microseconds(deadlineUs)};
    std::unique_lock lock(room.mutex);
    room.wake.wait_until(lock, deadline, [&] { return killed.load(); });
    return !killed.load();
}

void TimerKilled(uint32_t)
{
    SleepRoom& room = Room();
    // Taking the mutex orders the kill before a sleeper's next look at its flag.
    std::lock_guard lock(room.mutex);
    room.wake.notify_all();
}

uint32_t SoundStartPosition()
{
    return 0;
}

bool SoundTakesBuffer()
{
    return true;
}

void LogNothing(const char*, const char*) {}

template <typename Entry> void Fill(Entry& entry, Entry real)
{
    if (entry == nullptr) {
        entry = real;
    }
}

} // namespace

portable::SystemEntries portable::ResolveSystem(const host::Simulation* simulation)
{
    SystemEntries resolved{simulation != nullptr ? *simulation : host::Simulation{}, false};
    host::Simulation& e = resolved.call;
    resolved.recordsCalls = e.logCall != nullptr;
    Fill(e.clockMs, ClockMs);
    Fill(e.timerResolution, TimerResolution);
    Fill(e.timerNowUs, TimerNowUs);
    Fill(e.timerMayStart, TimerMayStart);
    Fill(e.timerThreadBegins, TimerThreadMark);
    Fill(e.timerThreadEnds, TimerThreadMark);
    Fill(e.timerSleepUntil, TimerSleepUntil);
    Fill(e.timerKilled, TimerKilled);
    Fill(e.soundStartPosition, SoundStartPosition);
    Fill(e.soundTakesBuffer, SoundTakesBuffer);
    Fill(e.logCall, LogNothing);
    return resolved;
}
