// The millisecond clock and the timer resolution requests.

#include <map>
#include <mutex>

#include "platform/multimedia.h"
#include "platform/portable/host_access.h"
#include "platform/portable/mm_internal.h"

namespace {

constexpr UINT kLongestPeriodMs = 1000000;

struct Periods {
    std::mutex mutex;
    // Outstanding timeBeginPeriod calls per period, so that each end must match a begin.
    std::map<UINT, unsigned> held;
};

Periods& Requests()
{
    static Periods& periods = *new Periods;
    return periods;
}

} // namespace

DWORD WINAPI timeGetTime()
{
    portable::LogCall("timeGetTime");
    return portable::System().clockMs();
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod)
{
    portable::LogCall("timeBeginPeriod");
    if (uPeriod == 0 || uPeriod > kLongestPeriodMs) {
        return TIMERR_NOCANDO;
    }
    {
        Periods& periods = Requests();
        std::lock_guard lock(periods.mutex);
        // Begins for the same period stack: two timeBeginPeriod(1) calls leave held[1] at 2, and
        // two ends are needed before a third end fails.
        periods.held[uPeriod]++;
    }
    portable::System().timerResolution(uPeriod, true);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod)
{
    portable::LogCall("timeEndPeriod");
    {
        Periods& periods = Requests();
        std::lock_guard lock(periods.mutex);
        auto it = periods.held.find(uPeriod);
        // An end with no outstanding begin for this period fails without telling the host.
        if (it == periods.held.end()) {
            return TIMERR_NOCANDO;
        }
        // The entry is erased at zero, so a later unmatched end is refused.
        if (--it->second == 0) {
            periods.held.erase(it);
        }
    }
    // The host is told outside the mutex, after the count has changed.
    portable::System().timerResolution(uPeriod, false);
    return TIMERR_NOERROR;
}

void mm::ForgetPeriodsForReset()
{
    Periods& periods = Requests();
    std::lock_guard lock(periods.mutex);
    // Counts are dropped without any timerResolution call, so the host is not told that these
    // periods ended.
    periods.held.clear();
}

void mm::CloseEverything()
{
    KillAllTimersForReset();
    CloseWaveInForReset();
    ForgetPeriodsForReset();
}
