#pragma once

// The time and log entries the layer runs on, resolved once on first use into one complete
// table: the host's Simulation where it gives one, and for every entry it leaves out (all of
// them on a real host) the real system's: the monotonic clock, timer waits on it, a device
// that takes every buffer, and a log that keeps nothing. Layer code calls the entries blindly.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/portable/host.h"

namespace portable {

struct SystemEntries {
    host::Simulation call;
    // Whether calls are recorded: callers build a costly log detail only when they are.
    bool recordsCalls;
};

// The real system's entries fill what the host leaves out (real_clock.cpp).
SystemEntries ResolveSystem(const host::Simulation* simulation);

inline const SystemEntries& Resolved()
{
    static const SystemEntries resolved = ResolveSystem(host::kSimulation);
    return resolved;
}

inline const host::Simulation& System()
{
    return Resolved().call;
}

inline bool RecordsCalls()
{
    return Resolved().recordsCalls;
}

inline void LogCall(const char* operation, const char* detail = "")
{
    System().logCall(operation, detail);
}

// LogCall with a printf-style detail, formatted only when calls are recorded.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
LogCallFormat(const char* operation, const char* format, ...)
{
    if (!RecordsCalls()) {
        return;
    }
    char detail[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    System().logCall(operation, detail);
}

} // namespace portable
