/*
 * Splits the tool's standard input into lines once, then hands out single lines checked as strict
 * Base64 of a given size or as seed texts. Any mismatch throws BadInput with a readable message.
 */
#include "tools/ToolInput.h"

#include "pre/TextEncoding.h"

ToolInput::ToolInput(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        if (!item.empty() && item.back() == '\r')
            item.pop_back();
        lines.push_back(std::move(item));
        // A final newline yields no empty item, since start then equals the size and the loop
        // ends.
        start = end + 1;
    }
    // Only trailing blank lines are dropped; a blank line in the middle stays and counts in
    // expectLines.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
}

void ToolInput::expectLines(std::size_t count) const
{
    if (lines.size() != count)
        throw BadInput("expected " + std::to_string(count) + " input line" + (count == 1 ? "" : "s") + ", got " +
                       std::to_string(lines.size()));
}

const std::string& ToolInput::line(std::size_t index) const
{
    if (index >= lines.size())
        throw BadInput("missing input line " + std::to_string(index + 1));
    return lines[index];
}

std::string ToolInput::bytes(std::size_t index, std::size_t expectedSize, const std::string& what) const
{
    const std::string value = decodeBase64(line(index), what);
    if (expectedSize != 0 && value.size() != expectedSize)
        throw BadInput(what + " must be " + std::to_string(expectedSize) + " bytes, got " +
                       std::to_string(value.size()));
    return value;
}

std::string ToolInput::seedText(std::size_t index) const
{
    const std::string& text = line(index);
    if (text.size() != 128 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw BadInput("seed text must be 128 lower-case hexadecimal characters");
    return text;
}

std::string ToolInput::decodeBase64(const std::string& text, const std::string& what)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto dataEnd = text.find_last_not_of('=');
    const std::size_t padding = dataEnd == std::string::npos ? text.size() : text.size() - dataEnd - 1;
    // The first character outside the alphabet must lie in the padding, so "QQ==" passes with
    // padding 2 while "Q=Q=" fails.
    const bool shapeOk = !text.empty() && text.size() % 4 == 0 && padding <= 2 &&
        text.find_first_not_of(alphabet, 0) >= text.size() - padding;
    // Canonical form only: unused bits set or stray characters would otherwise decode silently.
    if (!shapeOk || base64Encode(base64Decode(text)) != text)
        throw BadInput(what + " is not valid Base64");
    return base64Decode(text);
}
