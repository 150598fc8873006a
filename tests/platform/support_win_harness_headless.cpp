/*
 * Backs the test harness with the headless display: resets, key events, close requests, idle waits
 * and the drawing-object count are handed to the headless layer, and pixels are read from the
 * shown image of its top window. Reset keeps the frame sizes it passed on in file-local state,
 * which SimulatedFrame reads back.
 */
#include "platform/portable/hosts/headless/headless_display.h"
#include "tests/platform/win_harness.h"

namespace {
int frameBorder = 4;
int frameCaption = 20;
} // namespace

void harness::Reset(int border, int caption)
{
    headless::ResetDisplay();
    headless::SetFrame(border, caption);
    frameBorder = border;
    frameCaption = caption;
}

// Frame extras come from the values Reset stored: with border 4 and caption 20, width grows by 8
// and height by 28. Returning true reports that a simulated frame is in use.
bool harness::SimulatedFrame(int* extraWidth, int* extraHeight)
{
    *extraWidth = 2 * frameBorder;
    *extraHeight = 2 * frameBorder + frameCaption;
    return true;
}

void harness::KeyDown(unsigned virtualKey, bool repeat)
{
    headless::KeyDown(virtualKey, repeat);
}

void harness::KeyUp(unsigned virtualKey)
{
    headless::KeyUp(virtualKey);
}

void harness::RequestClose()
{
    headless::RequestClose();
}

void harness::WaitIdle()
{
    headless::WaitIdle();
}

int harness::LiveDrawingObjects()
{
    return headless::LiveDrawingObjects();
}

std::vector<COLORREF> harness::ShownPixels(const char* caption, int* width, int* height)
{
    // When no top window has the caption, the size is 0 by 0 and the pixel vector is empty.
    auto view = headless::TopWindow(caption);
    *width = view ? view->shownWidth : 0;
    *height = view ? view->shownHeight : 0;
    return view ? view->pixels : std::vector<COLORREF>{};
}
