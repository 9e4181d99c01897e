/*
 * Converts between raw bytes and lowercase hexadecimal text for test data, two digits per byte
 * with the high nibble first.
 */
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

// Hexadecimal literals for test data.
inline std::string fromHex(const std::string& hex)
{
    // Each byte needs exactly two digits; std::stoi throws when a pair does not start with a hex
    // digit.
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex length");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Bytes are read as unsigned so values from 0x80 up index digits correctly, e.g. 0xAB gives
    // "ab".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
