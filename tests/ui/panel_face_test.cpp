// The panel's face as this system gives it: the characters a reader confuses first at 12
// pixels must come out clearly different, with the real font, drawn through TextOutA.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_harness.h"
#include "tests/support/glyph_check.h"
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
