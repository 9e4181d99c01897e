#pragma once

#include <string>

// Naming rules of encrypted files. "a/b.pdf" encrypts to "a/b.pdf.<file id text>.velm", and an
// encrypted "x/name.<file id text>.velm" decrypts to "x/name"; a file renamed to
// "x/name.velm" (the id dropped) decrypts to "x/name" too. All results are in generic form
// (forward slashes; on Windows every backslash becomes a slash).
class EncryptedFileName {
public:
    static constexpr const char* Extension = ".velm";

    static std::string genericForm(const std::string& path);
    // Whether the last element's extension is exactly ".velm" (case-sensitive).
    static bool isEncrypted(const std::string& path);
    static std::string encryptedPath(const std::string& plainPath, const std::string& fileIdText);
    // The path without ".velm" and, when it ends so, without ".<fileIdText>"; "" when no file
    // name would remain.
    static std::string decryptedPath(const std::string& encryptedPath, const std::string& fileIdText);
    // The name for keeping a second file beside `path`: "a/report (2).txt" for number 2.
    static std::string keepBothPath(const std::string& path, int number);
    // Last element of the path and its parent directory (both generic form; "" when absent).
    static std::string fileName(const std::string& path);
    static std::string directory(const std::string& path);
};
