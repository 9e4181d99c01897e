#pragma once

#include <string>

// The portal's pages: one plain layout, every outside text escaped.
class HtmlPage {
public:
    static std::string escape(const std::string& text);
    // A complete page; `body` is trusted HTML built by the caller from escaped parts.
    static std::string render(const std::string& title, const std::string& body);
};
