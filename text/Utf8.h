#pragma once

#include <string>

// Checks on UTF-8 text from outside: requests, forms, addresses.
class Utf8 {
public:
    // Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
    // U+10FFFF.
    static bool isValid(const std::string& text);
};
