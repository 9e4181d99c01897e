#pragma once

#include <string>

// The portal's pages: one plain layout, every outside text escaped. Styles and scripts come
// from the portal's own files, never inline, so the pages work under a policy that allows
// only those.
class HtmlPage {
public:
    static constexpr const char* styleSheetPath = "/static/portal.css";

    static std::string escape(const std::string& text);
    // A complete page; `body` is trusted HTML built by the caller from escaped parts.
    static std::string render(const std::string& title, const std::string& body);
    // The pages' style sheet, served at styleSheetPath.
    static std::string styleSheet();
};
