/*
 * Paints the readout band at the top of the client area: a black strip no taller than
 * kPanelHeight, the frequency and level rows and, while toolState.view.showSettings is nonzero,
 * six settings rows. Each row is formatted into one reused 64-byte buffer and drawn through
 * DrawLine. Values come from toolState by relaxed atomic loads. PanelCreate and PanelDestroy own
 * panel.font, and PaintPanel draws with the DC's current font while it is null.
 */
#include "ui/panel.h"

#include <cstdio>

#include "core/detector.h"
#include "core/tool_state.h"
#include "ui/panel_font.h"

PanelState panel;

namespace {

constexpr int kLineBufferSize = 64;
constexpr int kFontHeight = 12;

// Draws what snprintf wrote into `line`, cut to the buffer when it did not fit.
void DrawLine(HDC target, int y, const char* line, int written)
{
    // A negative count is an snprintf encoding error, and zero leaves nothing to draw.
    if (written <= 0) {
        return;
    }
    // snprintf returns the full length it wanted, so a 70-character line draws its first 63
    // characters, the ones that fit before the terminator.
    const int length = written < kLineBufferSize ? written : kLineBufferSize - 1;
    TextOutA(target, 2, y, line, length);
}

} // namespace

void PanelCreate()
{
    panel.font = CreatePanelFont(kFontHeight);
}

void PanelDestroy()
{
    // Resetting to null lets a second call do nothing and stops PaintPanel from selecting a
    // deleted font.
    if (panel.font != nullptr) {
        DeleteObject(panel.font);
        panel.font = nullptr;
    }
}

void PreparePanelText(HDC target)
{
    // COLORREF is 0x00BBGGRR, so this is white; the background color has no effect while the mode
    // is TRANSPARENT.
    SetTextColor(target, 0xFFFFFF);
    SetBkColor(target, 0x000000);
    SetBkMode(target, TRANSPARENT);
}

void PaintPanel(HDC target, const RECT& clientRect)
{
    RECT band = clientRect;
    // Clipping keeps the fill off the chart below the band.
    if (band.bottom > kPanelHeight) {
        band.bottom = kPanelHeight;
    }
    FillRect(target, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

    // The font this replaces is kept so that it can be selected back at the end.
    HGDIOBJ previousFont = panel.font != nullptr ? SelectObject(target, panel.font) : nullptr;

    const MeasureResult& result = toolState.result;
    const MeasureSettings& s = toolState.settings;
    char line[kLineBufferSize];
    // Rows start 12 pixels apart, the font height, so the last one, at 86, ends at 98, inside the
    // 100-pixel band.
    DrawLine(target, 2, line,
             std::snprintf(line, sizeof line, "%8.2f Hz", result.frequencyHz.load(kRelaxed)));
    DrawLine(target, 14, line,
             std::snprintf(line, sizeof line, "%8.2f dB", result.levelDb.load(kRelaxed)));
    if (toolState.view.showSettings != 0) {
        DrawLine(
            target, 26, line,
            std::snprintf(line, sizeof line, "Min. Count : %u ticks", s.minCount.load(kRelaxed)));
        DrawLine(
            target, 38, line,
            std::snprintf(line, sizeof line, "Min. Duration : %6.4f sec",
                          static_cast<double>(s.minDuration.load(kRelaxed)) * (1.0 / kSampleRate)));
        DrawLine(
            target, 50, line,
            std::snprintf(line, sizeof line, "+ Trigger : %6.4f",
                          static_cast<double>(s.plusTrigger.load(kRelaxed)) * (1.0 / 65536.0)));
        // Triggers have 16 fraction bits, so 32768 shows as 0.5000.
        DrawLine(
            target, 62, line,
            std::snprintf(line, sizeof line, "- Trigger : %6.4f",
                          static_cast<double>(s.minusTrigger.load(kRelaxed)) * (1.0 / 65536.0)));
        DrawLine(target, 74, line,
                 std::snprintf(line, sizeof line, "Valid Duration : %6.4f sec",
                               static_cast<double>(s.validDuration.load(kRelaxed)) *
                                   (1.0 / kSampleRate)));
        DrawLine(target, 86, line,
                 std::snprintf(line, sizeof line, "Display Interval : %u ms",
                               s.displayInterval.load(kRelaxed)));
    }

    if (previousFont != nullptr) {
        SelectObject(target, previousFont);
    }
}
