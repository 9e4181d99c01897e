#pragma once

#include <string>

// Naming rules of encrypted files. "a/b.pdf" encrypts to "a/b.pdf.<file id text>.velm", and an
// encrypted "x/name.<anything>.velm" decrypts to "x/name". All results are in generic form
// (forward slashes; on Windows every backslash becomes a slash).
class EncryptedFileName {
public:
    static constexpr const char* Extension = ".velm";

    static std::string genericForm(const std::string& path);
    // Whether the last element's extension is exactly ".velm" (case-sensitive).
    static bool isEncrypted(const std::string& path);
    static std::string encryptedPath(const std::string& plainPath, const std::string& fileIdText);
    // The path with its last two extensions removed; "" when no file name would remain.
    static std::string decryptedPath(const std::string& encryptedPath);
    // Last element of the path and its parent directory (both generic form; "" when absent).
    static std::string fileName(const std::string& path);
    static std::string directory(const std::string& path);
};
