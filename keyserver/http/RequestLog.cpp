/*
 * Writes the server log, one line per request or event, each stamped with the current UTC time,
 * with method, path and event text escaped so that each entry stays on one line.
 */
#include "keyserver/http/RequestLog.h"

#include "keyserver/common/UtcTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {
std::string timestamp()
{
    return UtcTime::format(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

// Control characters in a logged path would let a client forge log lines.
std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // Bytes below 0x20 and 0x7f become \xNN, a newline becoming \x0a; bytes from 0x80 up pass
        // unchanged.
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
} // namespace

void RequestLog::request(const std::string& site, const std::string& method, const std::string& path, int status,
                         double milliseconds)
{
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.2f", milliseconds);
    // The line is built before locking, so the mutex covers only the write, and each line is
    // flushed whole.
    const std::string line = timestamp() + " " + site + " " + printable(method) + " " + printable(path) + " " +
        std::to_string(status) + " " + ms + "ms\n";
    std::lock_guard<std::mutex> lock(mutex);
    out << line << std::flush;
}

void RequestLog::event(const std::string& text)
{
    const std::string line = timestamp() + " " + printable(text) + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    out << line << std::flush;
}
