#pragma once

#include <cctype>
#include <map>
#include <string>

// One HTTP request as the handlers see it, independent of the network library.
struct HttpRequest {
    std::string method; // "GET", "POST", ...
    std::string path; // decoded path, starting with "/"
    std::string query; // raw query text without "?"
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // The header's value, or "" when absent; `lowerName` must be lower case.
    std::string header(const std::string& lowerName) const
    {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }

    // ASCII lower case: header names, logins as rate-limit keys.
    static std::string lowerCase(std::string text)
    {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
};
