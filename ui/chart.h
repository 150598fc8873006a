#pragma once

#include "platform/windowing.h"
#include "ui/window_layout.h"

// The kChartSize square off-screen history image, one column per display tick.
struct ChartState {
    HDC memoryDc;
    HBITMAP bitmap;
    HGDIOBJ previousBitmap;
};

extern ChartState chart;

void ChartCreate();
void ChartDestroy();
// Draws the next column; does nothing once the image is gone. Returns 0 to the sender.
LRESULT PlotColumn();
// Copies the image to `target` so that the newest column is at the right-hand edge.
void PaintChart(HDC target);
