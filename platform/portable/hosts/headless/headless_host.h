#pragma once

// Between the headless host's own files: the simulated machine's state, and the entries of
// its simulated system, gathered into host::kSimulation by headless_sound.cpp.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/portable/hosts/headless/headless_sound.h"

namespace headless {

struct TimerThread {
    bool parked = false;
    bool killed = false;
    uint64_t deadlineUs = 0;
    // The step in which the thread last left its wait to make a call.
    uint64_t calledInStep = 0;
};

// The simulated machine behind the sound device, the clock and the timers: one record, one
// mutex, since a step moves sound and time together.
struct SoundHost {
    // Held while sound is handed to the device, so that SoundClose can wait it out.
    std::mutex delivery;
    // Everything below; never held while calling out of the host.
    std::mutex mutex;
    std::condition_variable changed;

    bool present = true;
    bool open = false;
    std::vector<std::string> inputs{kDefaultInputName};
    // The input the device was opened on; empty for the default.
    std::string openedInput;
    // Empty: the first listed input is the default.
    std::string defaultInput;
    std::deque<int16_t> supplied;
    std::function<int16_t(uint64_t)> signal;
    uint64_t signalIndex = 0;

    uint64_t nowUs = 0;
    uint64_t step = 0;
    uint32_t timeBase = 0;

    unsigned refusals = 0;
    unsigned timerFailures = 0;
    uint32_t startPosition = 0;
    int periodBalance = 0;
    std::map<uint32_t, TimerThread> timers;
};

inline SoundHost& Host()
{
    // Never destroyed: timer threads may still wait on it while the process exits.
    static SoundHost& soundHost = *new SoundHost;
    return soundHost;
}

// The sound side of one step of `ms`: takes the step's signal and hands it to the device if it
// records. Called with no lock held.
void DeliverStep(uint32_t ms);

} // namespace headless

namespace headless::sim {

uint32_t ClockMs();
void TimerResolution(uint32_t period, bool raised);
uint64_t TimerNowUs();
bool TimerMayStart();
void TimerThreadBegins(uint32_t id);
void TimerThreadEnds(uint32_t id);
bool TimerSleepUntil(uint32_t id, uint64_t deadlineUs, const std::atomic<bool>& killed);
void TimerKilled(uint32_t id);
uint32_t SoundStartPosition();
bool SoundTakesBuffer();
void LogCall(const char* operation, const char* detail);

} // namespace headless::sim
