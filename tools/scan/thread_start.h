#pragma once

// Threads the system may refuse (a limit on processes, or no memory for a stack): the work then
// goes on with fewer of them, and the first refusal is said, once for the whole run.

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// Starts `work` on `thread`; false when the system refuses, with its reason in `why`.
template <typename Work> bool StartThread(std::thread& thread, Work&& work, std::string& why)
{
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error& e) {
        why = e.code().message();
        return false;
    }
}

// The start of the line that says so: "the system refuses another thread (reason)".
inline std::string ThreadRefused(const std::string& why)
{
    return "the system refuses another thread (" + why + ")";
}

// True for the first refusal of the run only: later ones would say the same again.
inline bool FirstThreadRefusal()
{
    static std::atomic<bool> said{false};
    return !said.exchange(true);
}
