/*
 * Writes and reads the signed update manifest text and compares dotted version numbers. toText
 * chooses format 1 or 2 by whether size is zero. parse accepts only format 2, checks each field,
 * then rebuilds the text with toText and requires it to equal the input, so a text that would not
 * round-trip byte for byte is refused. isNewer splits both versions into numbers, strips leading
 * zeros, pads the shorter one and compares number by number.
 */
#include "manifest/UpdateManifest.h"

#include <vector>

namespace {

constexpr const char* kFirstLineUnsized = "velmora-update-manifest 1\n";
constexpr const char* kFirstLine = "velmora-update-manifest 2\n";

bool isLowerHex(const std::string& text, std::size_t length)
{
    if (text.size() != length)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The numbers of a version text, without leading zeros (so any length compares).
std::vector<std::string> versionNumbers(const std::string& text)
{
    // Starts with one empty number so text without dots yields one entry; each dot opens a new
    // one.
    std::vector<std::string> numbers(1);
    for (char c : text) {
        if (c == '.')
            numbers.emplace_back();
        else
            numbers.back() += c;
    }
    for (auto& number : numbers) {
        const auto first = number.find_first_not_of('0');
        // An all-zero number becomes empty, so "1.00" and "1.0" both give {"1", ""}.
        number = first == std::string::npos ? std::string() : number.substr(first);
    }
    return numbers;
}

// -1, 0 or 1 for two digit strings without leading zeros.
int compareNumbers(const std::string& a, const std::string& b)
{
    // Without leading zeros the longer digit string is the larger number: "10" against "9" gives
    // 1, although '1' < '9' by character.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
}

} // namespace

std::string UpdateManifest::toText() const
{
    const std::string fields = "platform " + platform + "\nversion " + version + "\nsha256 " + sha256 + "\n";
    if (size == 0)
        return kFirstLineUnsized + fields;
    return kFirstLine + fields + "size " + std::to_string(size) + "\n";
}

std::optional<UpdateManifest> UpdateManifest::parse(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // A last line without a newline makes the whole text invalid.
        if (end == std::string::npos)
            return std::nullopt;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Exactly five lines, the first being format 2; a format-1 text has four lines and is refused.
    if (lines.size() != 5 || lines[0] + "\n" != kFirstLine)
        return std::nullopt;
    const auto value = [&lines](std::size_t index, const std::string& name) -> std::optional<std::string> {
        // Each line must start with its field name and one space; the rest of the line is the
        // value.
        if (lines[index].compare(0, name.size() + 1, name + " ") != 0)
            return std::nullopt;
        return lines[index].substr(name.size() + 1);
    };
    const auto platform = value(1, "platform");
    const auto version = value(2, "version");
    const auto sha256 = value(3, "sha256");
    const auto size = value(4, "size");
    // At most 19 digits keeps the value below 10^19, within the range of std::stoull for a 64-bit
    // unsigned number.
    if (!platform || platform->empty() || !version || !isVersionText(*version) || !sha256 || !isLowerHex(*sha256, 64) ||
        !size || size->empty() || size->size() > 19 || size->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    UpdateManifest manifest{*platform, *version, *sha256, std::stoull(*size)};
    if (manifest.size == 0)
        return std::nullopt;
    // Refuses what the checks let through but toText would write differently, such as a size with
    // leading zeros like "0042".
    if (manifest.toText() != text)
        return std::nullopt;
    return manifest;
}

bool UpdateManifest::isVersionText(const std::string& text)
{
    if (text.empty() || text.size() > 64 || text.front() == '.' || text.back() == '.')
        return false;
    char previous = 0;
    for (char c : text) {
        if (c == '.' && previous == '.')
            return false;
        if (c != '.' && (c < '0' || c > '9'))
            return false;
        previous = c;
    }
    return true;
}

bool UpdateManifest::isNewer(const std::string& candidate, const std::string& installed)
{
    if (!isVersionText(candidate) || !isVersionText(installed))
        return false;
    auto a = versionNumbers(candidate);
    auto b = versionNumbers(installed);
    // Padding with empty numbers makes missing trailing numbers count as 0: "1.2" against "1.2.0"
    // compares equal, so neither is newer.
    a.resize(std::max(a.size(), b.size()));
    b.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int order = compareNumbers(a[i], b[i]);
        if (order != 0)
            return order > 0;
    }
    return false;
}
