#pragma once

#include <string>

// Lines that help to follow what the program does (the command channel's state, ...). Off
// in normal use, so nothing but real problems reaches standard error; "velmora --verbose"
// turns them on.
class DebugLog {
public:
    static void enable(bool on);
    static bool enabled();
    // Writes one line to standard error when enabled.
    static void line(const std::string& text);
};
