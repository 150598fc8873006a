#pragma once

#include <atomic>
#include <cstdint>

#include "core/detector.h"

#include "platform/multimedia.h"

// The 10 ms tick: keeps the device supplied, feeds due samples to the detector and paces the
// display. `lastDisplayTime` is the tick's own; `timer` is used on the window thread only.
// `stopping` and `inFlight` let shut-down release the ring only once no tick can touch it:
// stopping the timer does not wait for a tick that is running, which may be blocked in its
// send to the very thread that stops it.
struct TickState {
    std::atomic<uint32_t> lastDisplayTime;
    UINT timer;
    std::atomic<int32_t> stopping;
    std::atomic<int32_t> inFlight;
};

extern TickState tickState;

// Lets a recorder with no window follow the tick (tovalisk-scan --live). Both run on the timer
// thread inside the tick; both are null in the meter, which leaves the tick as it was.
struct TickHooks {
    // Gets the device position just read and returns the one analysis goes up to this tick:
    // that one, or an earlier one to hold analysis back at a point.
    std::atomic<uint32_t (*)(uint32_t devicePosition)> analysisEnd;
    // Called right after the sample whose analysis published a measurement; the hook takes
    // it and clears newResult.
    std::atomic<void (*)(const Publication& published)> published;
};

extern TickHooks tickHooks;

// No timer, not stopping, no tick in flight, no display tick yet: as a fresh process has it.
// Only while no tick can run.
void ResetTick();
void StartTick();
// Stops further ticks from doing anything; does not wait for a tick that is running.
void StopTick();
// Waits until no tick is running. Call after StopTick once the main window is gone, so that no
// tick can be held up in its send any more; sent messages are still answered while waiting.
void WaitForTicks();
void CALLBACK CaptureTick(UINT timer, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
