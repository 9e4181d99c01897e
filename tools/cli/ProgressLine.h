#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The progress bar velmora-cli draws on a terminal for a large file:
//   name  [#########           ]  45%  12.1 MiB / 27.0 MiB  30.2 MiB/s  0:01 left
class ProgressLine {
public:
    // Files smaller than this finish too quickly for a bar.
    static constexpr std::uint64_t minimumBytes = 4ULL << 20;

    ProgressLine(std::string name, std::uint64_t totalBytes);

    // The line for `percent` done after `elapsed`; the rate and the time left once a
    // measurable time has passed.
    std::string render(int percent, std::chrono::steady_clock::duration elapsed) const;

    static std::string formatBytes(std::uint64_t bytes);
    static std::string formatDuration(std::chrono::seconds duration);

private:
    std::string name;
    std::uint64_t totalBytes;
};
