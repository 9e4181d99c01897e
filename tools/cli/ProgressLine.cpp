/*
 * Builds the one-line text of a progress bar from a percentage and the time elapsed. render works
 * out the bytes done from the total, draws a 20-cell bar and, once enough time has passed, adds a
 * rate and the time left. formatBytes and formatDuration produce the figures it prints.
 */
#include "tools/cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBarWidth = 20;

} // namespace

ProgressLine::ProgressLine(std::string fileName, std::uint64_t total)
    : name(std::move(fileName))
    , totalBytes(total)
{
}

std::string ProgressLine::formatBytes(std::uint64_t bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides by 1024 until the value is below 1024 or the last unit is reached. For example,
    // 5,000,000 bytes gives 4.8 MiB, and anything beyond TiB stays counted in TiB.
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof *units) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // Plain bytes are printed as an exact integer, with no decimal place.
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string ProgressLine::formatDuration(std::chrono::seconds duration)
{
    const long long total = std::max<long long>(0, duration.count());
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string ProgressLine::render(int percent, std::chrono::steady_clock::duration elapsed) const
{
    percent = std::clamp(percent, 0, 100);
    // The total is split into hundreds and a remainder so that total × percent cannot overflow 64
    // bits. For example, 1,050 bytes at 50% gives 10×50 + 50×50/100 = 525.
    const std::uint64_t done = totalBytes / 100 * static_cast<std::uint64_t>(percent) +
        totalBytes % 100 * static_cast<std::uint64_t>(percent) / 100;
    const int filled = percent * kBarWidth / 100;
    std::string line = name + "  [" + std::string(static_cast<std::size_t>(filled), '#') +
        std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "]";
    char figures[32];
    std::snprintf(figures, sizeof figures, " %3d%%  ", percent);
    line += figures + formatBytes(done) + " / " + formatBytes(totalBytes);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Before 0.2 s, or with nothing done, there is no usable rate, and done > 0 keeps the division
    // below from dividing by zero. The time left is rounded to the nearest second.
    if (seconds >= 0.2 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        line += "  " + formatBytes(static_cast<std::uint64_t>(rate)) + "/s";
        const auto left =
            std::chrono::seconds(static_cast<long long>(static_cast<double>(totalBytes - done) / rate + 0.5));
        line += "  " + formatDuration(left) + " left";
    }
    return line;
}
