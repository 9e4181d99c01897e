#pragma once

#include <map>
#include <string>

// One HTTP request as the handlers see it, independent of the network library.
struct HttpRequest
{
    std::string method;                         // "GET", "POST", ...
    std::string path;                           // decoded path, starting with "/"
    std::string query;                          // raw query text without "?"
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // The header's value, or "" when absent; `lowerName` must be lower case.
    std::string header(const std::string& lowerName) const
    {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};
