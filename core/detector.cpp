#include "core/detector.h"

#include <cmath>

#include "core/tool_state.h"

DetectorState detector;

void MakePublication(uint32_t cycles, uint32_t start, int32_t peak, int32_t trough, uint32_t i,
                     Publication& out)
{
    const uint32_t n = cycles - 1;
    const uint32_t span = i - start;
    const int32_t swing = peak - trough;
    out.frequencyHz = static_cast<double>(n) * kSampleRate / static_cast<double>(span);
    out.levelDb = 20.0 * std::log10(static_cast<double>(swing) * (1.0 / 65535.0));
    out.periods = n;
    out.span = span;
    out.position = i;
}

void ResetDetector()
{
    detector = DetectorState{};
}

bool ProcessSample(uint32_t position, int32_t sample, Publication& published)
{
    if (!StepDetector(detector, toolState.settings, position, sample, published)) {
        return false;
    }
    PublishResult(toolState.result, published);
    return true;
}

void ProcessSample(uint32_t position, int32_t sample)
{
    // Kept out of the stack frame: an address-taken local there would have the hardened build
    // guard the frame at every sample. Only the timer thread comes here.
    static Publication published;
    ProcessSample(position, sample, published);
}
