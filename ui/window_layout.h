#pragma once

// The client area: the readout band across the top, the chart's square below it, which the
// zoom enlarges (and the window with it).
inline constexpr int kChartSize = 200;
inline constexpr int kPanelHeight = 100;
inline constexpr int kChartTop = kPanelHeight;

constexpr int ClientWidth(int zoom)
{
    return kChartSize * zoom;
}

constexpr int ClientHeight(int zoom)
{
    return kPanelHeight + kChartSize * zoom;
}
