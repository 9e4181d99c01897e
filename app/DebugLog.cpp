/*
 * One process-wide atomic switch, set by enable, decides whether line writes to standard error.
 */
#include "app/DebugLog.h"

#include <atomic>
#include <iostream>

namespace {
std::atomic<bool> on{false};
}

void DebugLog::enable(bool enabled)
{
    on = enabled;
}

bool DebugLog::enabled()
{
    return on;
}

void DebugLog::line(const std::string& text)
{
    if (on)
        std::cerr << text + "\n" << std::flush;
}
