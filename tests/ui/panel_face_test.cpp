// The panel's face as this system gives it: the characters a reader confuses first at 12
// pixels must come out clearly different, with the real font, drawn through TextOutA.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_harness.h"
#include "tests/support/glyph_check.h"
#include "tests/ui/ui_checks.h"
#include "ui/panel.h"

namespace {

std::string Report(const std::vector<std::string>& faults)
{
    std::string report;
    for (const std::string& fault : faults) {
        report += fault + "\n";
    }
    return report;
}

// Also run by ctest with a fontconfig setup that rejects every bitmap face.
TEST(PanelFace, TellsLookAlikesApart)
{
    apptest::ResetHostAndProgram();
    PanelCreate();
    ASSERT_NE(panel.font, nullptr);
    EXPECT_EQ(Report(glyphcheck::Faults(panel.font)), "") << glyphcheck::Sheet(panel.font);
    PanelDestroy();
}

// What the user sees is the checked face: the running program's panel font passes the check,
// and every settings line on screen is, pixel for pixel, that font's drawing of the line.
TEST(PanelFace, TheShownPanelIsDrawnInTheCheckedFace)
{
    apptest::App app;
    app.Start();
    app.Press(VK_TAB);
    uitest::NextColumn(app);
    const headless::WindowView view = app.View();
    ASSERT_NE(panel.font, nullptr);
    EXPECT_EQ(Report(glyphcheck::Faults(panel.font)), "");

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kChartSize, 12);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, panel.font);
    SetTextColor(dc, apptest::kWhite);
    SetBkMode(dc, TRANSPARENT);
    int compared = 0;
    for (const apptest::TextLine& line : app.LastPaintText()) {
        RECT all = {0, 0, kChartSize, 12};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        TextOutA(dc, line.x, 0, line.text.data(), static_cast<int>(line.text.size()));
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < kChartSize; ++x) {
                ASSERT_EQ(view.Pixel(x, line.y + y), GetPixel(dc, x, y))
                    << "\"" << line.text << "\" at " << x << "," << line.y + y;
            }
        }
        ++compared;
    }
    EXPECT_EQ(compared, 8);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EXPECT_EQ(app.CloseAndJoin(), 0);
}

// The face that stood in before fails the check on what readers saw: "Min." read as "Win.",
// "." as ",", "+" as a dagger.
TEST(PanelFace, TheCheckRejectsTheFormerStandIn)
{
    apptest::ResetHostAndProgram();
    HFONT font =
        CreateFontA(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, "IPAGothic");
    ASSERT_NE(font, nullptr);
    const std::string report = Report(glyphcheck::Faults(font));
    EXPECT_NE(report.find("'M' is not heavier above"), std::string::npos) << report;
    EXPECT_NE(report.find("',' does not hang and curl"), std::string::npos) << report;
    EXPECT_NE(report.find("'+' is not a cross"), std::string::npos) << report;
    DeleteObject(font);
}

} // namespace
