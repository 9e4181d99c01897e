#pragma once

#include <optional>
#include <string>

// Times the server shows and accepts: "YYYY-MM-DDTHH:MM:SSZ", UTC.
class UtcTime {
public:
    static std::string format(long long secondsSinceEpoch);
    // The text in that form (a date alone, "YYYY-MM-DD", means its first second); nullopt for
    // anything else, including impossible dates.
    static std::optional<long long> parse(const std::string& text);
    // "YYYY-MM-DDTHH:MM:SSZ" or with a fraction of a second ("...:SS.123Z"), as milliseconds
    // since the epoch; nullopt for anything else.
    static std::optional<long long> parseMilliseconds(const std::string& text);
};
