#pragma once

// How the layer reaches what a host may simulate: the simulation's entry when the host has
// one, the real system's otherwise (real_clock.cpp). Layer sources call these, never the
// Simulation table directly.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/portable/host.h"

namespace portable {

// The real system's clock and timer waits.
uint32_t RealClockMs();
uint64_t RealTimerNowUs();
bool RealTimerSleepUntil(uint64_t deadlineUs, const std::atomic<bool>& killed);
void RealTimerKilled();

inline const host::Simulation* Simulated()
{
    return host::kSimulation;
}

// Whether calls are recorded: callers format a log detail only when they are.
inline bool RecordsCalls()
{
    return Simulated() != nullptr;
}

inline void LogCall(const char* operation, const char* detail = "")
{
    if (const host::Simulation* s = Simulated()) {
        s->logCall(operation, detail);
    }
}

// LogCall with a printf-style detail, formatted only when calls are recorded.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
LogCallFormat(const char* operation, const char* format, ...)
{
    const host::Simulation* s = Simulated();
    if (s == nullptr) {
        return;
    }
    char detail[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    s->logCall(operation, detail);
}

inline uint32_t ClockMs()
{
    const host::Simulation* s = Simulated();
    return s != nullptr ? s->clockMs() : RealClockMs();
}

inline void TimerResolution(uint32_t period, bool raised)
{
    if (const host::Simulation* s = Simulated()) {
        s->timerResolution(period, raised);
    }
}

inline uint64_t TimerNowUs()
{
    const host::Simulation* s = Simulated();
    return s != nullptr ? s->timerNowUs() : RealTimerNowUs();
}

inline bool TimerMayStart()
{
    const host::Simulation* s = Simulated();
    return s == nullptr || s->timerMayStart();
}

inline void TimerThreadBegins(uint32_t id)
{
    if (const host::Simulation* s = Simulated()) {
        s->timerThreadBegins(id);
    }
}

inline void TimerThreadEnds(uint32_t id)
{
    if (const host::Simulation* s = Simulated()) {
        s->timerThreadEnds(id);
    }
}

inline bool TimerSleepUntil(uint32_t id, uint64_t deadlineUs, const std::atomic<bool>& killed)
{
    const host::Simulation* s = Simulated();
    return s != nullptr ? s->timerSleepUntil(id, deadlineUs, killed)
                        : RealTimerSleepUntil(deadlineUs, killed);
}

inline void TimerKilled(uint32_t id)
{
    if (const host::Simulation* s = Simulated()) {
        s->timerKilled(id);
    } else {
        RealTimerKilled();
    }
}

inline uint32_t SoundStartPosition()
{
    const host::Simulation* s = Simulated();
    return s != nullptr ? s->soundStartPosition() : 0;
}

inline bool SoundTakesBuffer()
{
    const host::Simulation* s = Simulated();
    return s == nullptr || s->soundTakesBuffer();
}

} // namespace portable
