#pragma once

#include <string>
#include <vector>

// Read-back of the calls the portable layer reported, for ordering checks in tests.
namespace headless {

// Each entry is the operation's name, followed by " " and the detail when there is one.
std::vector<std::string> CallLog();
// Empties the log and gives its memory back, so that a heap count taken after it is not
// swayed by how long the busiest run's log ever grew.
void ClearCallLog();

} // namespace headless
