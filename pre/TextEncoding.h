#pragma once

#include <string>

// Text forms of byte strings used in JSON values, file names and seed texts.

// Standard Base64 alphabet with "=" padding and no line breaks.
std::string base64Encode(const std::string& data);
// Standard Base64; characters outside the alphabet (including "=" and line breaks) are skipped.
// Never fails.
std::string base64Decode(const std::string& text);
// Base64 with "-" and "_" in place of "+" and "/", without padding.
std::string base64UrlEncode(const std::string& data);
// Lower-case hexadecimal, two characters per byte, no separators.
std::string hexEncode(const std::string& data);
