#pragma once

#include "platform/windowing.h"

namespace portable {

// The instance handle main() hands to WinMain.
HINSTANCE ProgramInstance();

} // namespace portable
