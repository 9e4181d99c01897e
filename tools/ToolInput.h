#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// Thrown for input the tool cannot use; the text is printed as the one-line error.
class BadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tool's standard input: one value per line, a trailing carriage return ignored, blank
// lines at the end ignored. Values are Base64 (standard alphabet, padded) or seed texts.
class ToolInput {
public:
    explicit ToolInput(const std::string& text);

    // Exactly `count` lines, or BadInput.
    void expectLines(std::size_t count) const;

    // Line `index` (from 0) decoded as strict Base64 of exactly `expectedSize` bytes (any size
    // when 0). `what` names the value in errors.
    std::string bytes(std::size_t index, std::size_t expectedSize, const std::string& what) const;

    // Line `index` as a seed text: 128 lower-case hexadecimal characters.
    std::string seedText(std::size_t index) const;

    // Strict Base64: the standard alphabet, "=" padding only at the end, nothing else, and the
    // canonical form of what it decodes to. Throws BadInput.
    static std::string decodeBase64(const std::string& text, const std::string& what);

private:
    const std::string& line(std::size_t index) const;

    std::vector<std::string> lines;
};
