#pragma once

// Between the SDL host's display half and sdl_connect.cpp: reaching the display, and the
// termination signals.

namespace sdlhost {

// From now until WindowMade, SIGINT and SIGTERM end the process at once with exit code 0;
// afterwards each one is kept for TakeQuitRequest and wakes the window thread.
void CatchSignals();
void WindowMade();
// Whether a termination signal came since the last call.
bool TakeQuitRequest();

// Makes sure the display SDL is about to open answers: ends the process with exit code 1 and
// one line naming it when it does not answer within a few seconds.
void ProbeDisplay();
// Ends the process with exit code 1 and one line saying which display is missing.
[[noreturn]] void NoDisplay();

} // namespace sdlhost
