#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// Checks that an encoded key, capsule or message has exactly its fixed length before it is
// decoded: the decoders would otherwise turn truncated or padded input into a wrong value
// without any error. Short input throws std::out_of_range, long input std::invalid_argument.
inline void requireEncodedLength(const std::string& bytes, std::size_t expected, const char* what)
{
    if (bytes.size() == expected)
        return;
    const std::string message =
        std::string(what) + " must be " + std::to_string(expected) + " bytes, got " + std::to_string(bytes.size());
    if (bytes.size() < expected)
        throw std::out_of_range(message);
    throw std::invalid_argument(message);
}
