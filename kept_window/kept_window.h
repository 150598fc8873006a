#pragma once

#include "platform/windowing.h"

// The main window's handle, for the parts below the window procedure: the capture tick sends
// its display ticks to it from the timer thread, the keys resize and redraw it, painting draws
// into it. It is kept once creation returns and cleared when the window is destroyed. Until
// then, and in a program that has no window at all, it is null, and every reader copes with
// that.
void KeepMainWindow(HWND window);
HWND KeptMainWindow();

// Resizes the kept window so that its client area is width x height, keeping its top-left
// corner unless that would take the window out of its monitor's work area (then it moves up
// and left as far as needed, and no further than the work area's top-left); does nothing when
// the client area already has that size, or when no window is kept.
void SetClientSize(int width, int height);
