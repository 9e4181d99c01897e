/*
 * Formats and parses UTC timestamps with gmtime_r, strftime and timegm; parse accepts only a fixed
 * pattern and a date that survives timegm unchanged, and parseMilliseconds reuses it for the
 * whole-second part.
 */
#include "keyserver/common/UtcTime.h"

#include <cstdio>
#include <ctime>

std::string UtcTime::format(long long secondsSinceEpoch)
{
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<long long> UtcTime::parse(const std::string& text)
{
    // Length alone tells the forms apart: 10 for a date, 20 for a full time; a date is matched
    // only against the pattern's first 10 characters.
    const bool dateOnly = text.size() == 10;
    if (!dateOnly && text.size() != 20)
        return std::nullopt;
    const char* pattern = "dddd-dd-ddTdd:dd:ddZ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
            return std::nullopt;
    }
    // The pattern check above ensures stoi only sees digits, so it cannot throw here.
    const auto number = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
    std::tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    if (!dateOnly) {
        utc.tm_hour = number(11, 2);
        utc.tm_min = number(14, 2);
        utc.tm_sec = number(17, 2);
    }
    const std::tm given = utc;
    const std::time_t t = timegm(&utc);
    // timegm normalises out-of-range fields (February 30th): such a text is not a time.
    if (t == static_cast<std::time_t>(-1) || utc.tm_mday != given.tm_mday || utc.tm_mon != given.tm_mon ||
        utc.tm_hour != given.tm_hour || utc.tm_min != given.tm_min || utc.tm_sec != given.tm_sec)
        return std::nullopt;
    return static_cast<long long>(t);
}

std::optional<long long> UtcTime::parseMilliseconds(const std::string& text)
{
    // "YYYY-MM-DDTHH:MM:SS" then, optionally, "." and one to three digits, then "Z".
    if (text.size() < 20 || text.size() > 24 || text.back() != 'Z')
        return std::nullopt;
    // The first 19 characters plus "Z" go through parse, so the date and time get the same checks.
    const auto seconds = parse(text.substr(0, 19) + "Z");
    if (!seconds || text.size() == 20)
        return seconds ? std::optional<long long>(*seconds * 1000) : std::nullopt;
    // A dot followed directly by "Z" (length 21) has no digits and is refused.
    if (text[19] != '.' || text.size() == 21)
        return std::nullopt;
    long long fraction = 0;
    std::size_t digits = 0;
    for (std::size_t i = 20; i + 1 < text.size(); ++i, ++digits) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        fraction = fraction * 10 + (text[i] - '0');
    }
    // The fraction is scaled to milliseconds: ".5" gives 5 then 500, ".12" gives 120.
    for (; digits < 3; ++digits)
        fraction *= 10;
    return *seconds * 1000 + fraction;
}
