#pragma once

#include <any>
#include <cctype>
#include <algorithm>
#include <map>
#include <optional>
#include <string>

// One HTTP request as the handlers see it, independent of the network library.
struct HttpRequest {
    std::string method; // "GET", "POST", ...
    std::string path; // decoded path, starting with "/"
    std::string query; // raw query text without "?"
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // What the site made of the body, kept by the first of its steps that parses it (the
    // password budget's look at the login, then the route), so that a body is parsed once.
    mutable std::any parsedBody;

    // The header's value, or "" when absent; `lowerName` must be lower case.
    std::string header(const std::string& lowerName) const
    {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }

    // The value of parameter `name` in a raw query ("a=1&b"): "" for a name without "=",
    // nullopt when absent.
    static std::optional<std::string> queryValue(const std::string& query, const std::string& name)
    {
        std::size_t start = 0;
        while (start <= query.size()) {
            const auto end = std::min(query.find('&', start), query.size());
            const std::string pair = query.substr(start, end - start);
            const auto eq = pair.find('=');
            if (pair.substr(0, eq) == name)
                return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
            start = end + 1;
        }
        return std::nullopt;
    }

    // ASCII lower case: header names, logins as rate-limit keys.
    static std::string lowerCase(std::string text)
    {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
};
