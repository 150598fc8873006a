/*
 * Sets the shared tool state to its start: the settings at the detector's defaults and the default
 * display interval, a zeroed result, and the view at column 0 and zoom 1 with the settings hidden.
 */
#include "core/tool_state.h"

ToolState toolState;

void InitToolState()
{
    MeasureSettings& s = toolState.settings;
    s.minCount.store(kDefaultMinCount, kRelaxed);
    s.minDuration.store(kDefaultMinDuration, kRelaxed);
    s.plusTrigger.store(kDefaultPlusTrigger, kRelaxed);
    s.minusTrigger.store(kDefaultMinusTrigger, kRelaxed);
    s.validDuration.store(kDefaultValidDuration, kRelaxed);
    s.displayInterval.store(kDefaultDisplayInterval, kRelaxed);

    MeasureResult& m = toolState.result;
    m.frequencyHz.store(0.0, kRelaxed);
    m.levelDb.store(0.0, kRelaxed);
    // Zero means no new result, so the display tick has nothing to show before the first
    // measurement.
    m.newResult.store(0, kRelaxed);

    toolState.view.chartColumn = 0;
    toolState.view.zoom = 1;
    toolState.view.showSettings = 0;
}
