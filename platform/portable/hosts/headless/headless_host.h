#pragma once

// Between the headless host's own files: the entries of its simulated system, gathered into
// host::kDescription by headless_sound.cpp.

#include <atomic>
#include <cstdint>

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
