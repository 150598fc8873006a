// Headless host, sound side: what it supports and its limits.
// - Input devices present or absent at the test's word, listed by the names the test gives;
//   whichever is opened, sound comes from samples and a generator the test supplies (silence
//   after them), never from real hardware.
// - Refused buffers and a start offset for the device position on demand.
// - The clock and timers are in headless_clock.cpp; both sides share one record.

#include "platform/portable/hosts/headless/headless_sound.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <vector>

#include "platform/portable/host.h"
#include "platform/portable/hosts/headless/headless_host.h"

using headless::Host;
using headless::SoundHost;

namespace {

std::vector<int16_t> TakeSignal(SoundHost& h, size_t count)
{
    std::vector<int16_t> samples(count);
    for (int16_t& s : samples) {
        if (!h.supplied.empty()) {
            s = h.supplied.front();
            h.supplied.pop_front();
        } else if (h.signal) {
            s = h.signal(h.signalIndex);
        } else {
            s = 0;
        }
        h.signalIndex++;
    }
    return samples;
}

} // namespace

void headless::DeliverStep(uint32_t ms)
{
    SoundHost& h = Host();
    std::vector<int16_t> samples;
    {
        std::lock_guard lock(h.mutex);
        samples = TakeSignal(h, size_t{ms} * 48);
    }
    std::lock_guard delivery(h.delivery);
    bool record = false;
    {
        std::lock_guard lock(h.mutex);
        record = h.open && h.present;
    }
    if (record) {
        mm::SoundArrived(samples.data(), samples.size());
    }
}

// Host contract and simulation.

std::vector<std::string> host::SoundInputs(std::string* defaultInput)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    if (!h.present) {
        return {};
    }
    if (defaultInput != nullptr) {
        *defaultInput = !h.defaultInput.empty() ? h.defaultInput
                        : h.inputs.empty()      ? std::string()
                                                : h.inputs.front();
    }
    return h.inputs;
}

bool host::SoundOpen(const char* input)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    if (!h.present) {
        return false;
    }
    if (input != nullptr && std::find(h.inputs.begin(), h.inputs.end(), input) == h.inputs.end()) {
        return false;
    }
    h.open = true;
    h.openedInput = input != nullptr ? input : "";
    return true;
}

void host::SoundClose()
{
    SoundHost& h = Host();
    std::lock_guard delivery(h.delivery);
    std::lock_guard lock(h.mutex);
    h.open = false;
}

uint32_t headless::sim::SoundStartPosition()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return h.startPosition;
}

bool headless::sim::SoundTakesBuffer()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    if (h.refusals > 0) {
        h.refusals--;
        return false;
    }
    return true;
}

// Test interface.

void headless::ResetSound()
{
    mm::CloseEverything();
    SoundHost& h = Host();
    std::lock_guard delivery(h.delivery);
    std::lock_guard lock(h.mutex);
    h.present = true;
    h.open = false;
    h.inputs = {kDefaultInputName};
    h.openedInput.clear();
    h.defaultInput.clear();
    h.supplied.clear();
    h.signal = nullptr;
    h.signalIndex = 0;
    h.nowUs = 0;
    h.step = 0;
    h.timeBase = 0;
    h.refusals = 0;
    h.timerFailures = 0;
    h.startPosition = 0;
    h.periodBalance = 0;
    // Every timer thread has been joined by now.
    assert(h.timers.empty());
}

void headless::SetInputDevicePresent(bool present)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.present = present;
}

void headless::SetInputDevices(std::vector<std::string> names)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.inputs = std::move(names);
}

void headless::SetDefaultInput(std::string name)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.defaultInput = std::move(name);
}

std::string headless::OpenedInput()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return h.openedInput;
}

void headless::SupplySamples(std::span<const int16_t> samples)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.supplied.insert(h.supplied.end(), samples.begin(), samples.end());
}

void headless::SetSignal(std::function<int16_t(uint64_t)> signal)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.signal = std::move(signal);
}

size_t headless::SuppliedSamplesLeft()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return h.supplied.size();
}

void headless::RefuseBuffers(unsigned count)
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.refusals = count;
}

bool headless::SetStartPosition(uint32_t position)
{
    if (position % kStartPositionGrain != 0) {
        return false;
    }
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    h.startPosition = position;
    return true;
}

bool headless::SoundIsOpen()
{
    SoundHost& h = Host();
    std::lock_guard lock(h.mutex);
    return h.open;
}

// The simulated system, defined here beside the clock it serves: this file is always linked
// whenever the headless host is (tests reset the sound side), which carries the table along.
namespace {

constexpr host::Simulation simulation{
    headless::sim::ClockMs,
    headless::sim::TimerResolution,
    headless::sim::TimerNowUs,
    headless::sim::TimerMayStart,
    headless::sim::TimerThreadBegins,
    headless::sim::TimerThreadEnds,
    headless::sim::TimerSleepUntil,
    headless::sim::TimerKilled,
    headless::sim::SoundStartPosition,
    headless::sim::SoundTakesBuffer,
    headless::sim::LogCall,
};

} // namespace

const host::Simulation* const host::kSimulation = &simulation;
