#pragma once

#include <atomic>

// For values read and written whole with nothing ordered through them: the settings, the
// results and the capture positions.
inline constexpr auto kRelaxed = std::memory_order_relaxed;
