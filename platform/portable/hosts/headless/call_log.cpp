/*
 * Keeps the headless host's call log: the simulation's log entry appends one string per call, and
 * tests copy or empty the list, each under one mutex.
 */
#include "platform/portable/hosts/headless/call_log.h"

#include <mutex>

#include "platform/portable/hosts/headless/headless_host.h"

namespace {
std::mutex logMutex;
std::vector<std::string> entries;
} // namespace

void headless::sim::LogCall(const char* operation, const char* detail)
{
    // The entry is built before locking, so the mutex is held only for the append.
    std::string entry = operation;
    if (detail != nullptr && *detail != '\0') {
        entry += ' ';
        entry += detail;
    }
    std::lock_guard lock(logMutex);
    entries.push_back(std::move(entry));
}

std::vector<std::string> headless::CallLog()
{
    std::lock_guard lock(logMutex);
    // Returns a copy, so the caller reads it without the lock.
    return entries;
}

void headless::ClearCallLog()
{
    std::lock_guard lock(logMutex);
    std::vector<std::string>().swap(entries);
}
