#include "core/detector.h"

#include "core/tool_state.h"

DetectorState detector;

void ResetDetector()
{
    detector = DetectorState{};
}

bool ProcessSample(uint32_t position, int32_t sample, Publication& published)
{
    if (!StepDetector(detector, LoadSettings(toolState.settings), position, sample, published)) {
        return false;
    }
    PublishResult(toolState.result, published);
    return true;
}

void ProcessSample(uint32_t position, int32_t sample)
{
    Publication p;
    ProcessSample(position, sample, p);
}
