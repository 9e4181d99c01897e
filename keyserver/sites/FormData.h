#pragma once

#include <map>
#include <string>

// An "application/x-www-form-urlencoded" body or a query string, decoded.
class FormData {
public:
    static FormData parse(const std::string& text);
    // "%41+b" -> "A b"; malformed escapes are kept as they stand.
    static std::string decode(const std::string& text);

    std::string value(const std::string& name) const;
    bool has(const std::string& name) const { return fields.count(name) != 0; }

private:
    std::map<std::string, std::string> fields;
};
