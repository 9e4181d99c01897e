/*
 * Decodes URL-encoded text into a name-to-value map: parse splits the text on '&', splits each
 * pair at its first '=' and runs decode over both sides, and value and has then read that map.
 */
#include "keyserver/sites/FormData.h"

#include <algorithm>
#include <cctype>

std::string FormData::decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Both following characters are hex digits, so stoi reads exactly two of them and i
            // skips past them. For example, "%41" becomes 'A', while "%4" or "%zz" is copied as it
            // stands.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

FormData FormData::parse(const std::string& text)
{
    FormData form;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('&', start), text.size());
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            const std::string name = decode(pair.substr(0, eq));
            const std::string value = eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1));
            // emplace leaves an existing entry alone, so for "a=1&a=2" the first value, "1", wins;
            // a pair without '=' gets an empty value.
            form.fields.emplace(name, value);
        }
        start = end + 1;
    }
    return form;
}

std::string FormData::value(const std::string& name) const
{
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}
