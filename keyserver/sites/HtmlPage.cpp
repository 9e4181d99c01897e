/*
 * Builds the portal's HTML. escape turns outside text into plain text for element content and
 * quoted attribute values, render wraps a body built by the caller in the shared layout that links
 * the style sheet, and styleSheet returns that sheet's text for serving at styleSheetPath.
 */
#include "keyserver/sites/HtmlPage.h"

// Replaces the five characters HTML gives meaning to, including both kinds of quote, so the result
// can also stand inside single- or double-quoted attributes. For example, a<b & "c" becomes a&lt;b
// &amp; &quot;c&quot;.
std::string HtmlPage::escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string HtmlPage::render(const std::string& title, const std::string& body)
{
    // Only the title is escaped here; the body goes in as given, so every outside text in it must
    // already have passed through escape.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
        escape(title) + " - Velmora</title><link rel=\"stylesheet\" href=\"" + styleSheetPath +
        "\"></head><body><nav><a href=\"/\">Portal</a><a href=\"/client/signup\">Sign up</a>"
        "<a href=\"/product/\">Product</a></nav>\n" +
        body + "\n</body></html>\n";
}

std::string HtmlPage::styleSheet()
{
    // Besides the look, the sheet holds layout rules the pages rely on: .hidden keeps text for
    // screen readers while hiding it, and below 600px a table.stack row becomes a block whose
    // cells are each prefixed with their data-label.
    return "body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em;color:#1d2b3a}"
           "h1{color:#1f5fa8}label{display:block;margin:.6em 0 .2em}"
           "input,textarea{width:100%;padding:.4em;box-sizing:border-box}"
           "button{margin-top:1em;padding:.5em 1.5em;background:#1f5fa8;color:#fff;border:0;border-radius:3px}"
           "table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #ccd;padding:.3em;text-align:left}"
           ".error{color:#b00020}.ok{color:#0a7a3b}nav a{margin-right:1em}"
           ".note{color:#4a5868;font-size:.95em}.scroll{overflow-x:auto}td form{margin:0}td "
           "button{margin:0;padding:.3em "
           ".8em}"
           "button.secondary{background:#fff;color:#1f5fa8;border:1px solid #1f5fa8}"
           ":focus-visible{outline:3px solid #f0a500;outline-offset:2px}"
           ".hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)}"
           "h1,h2,td,p{overflow-wrap:anywhere}"
           "@media (max-width:600px){body{margin:1em auto}table.stack thead{position:absolute;width:1px;height:1px;"
           "overflow:hidden;clip:rect(0 0 0 0)}table.stack tr{display:block;border-bottom:1px solid #ccd;padding:.4em "
           "0}"
           "table.stack td{display:block;border:0;padding:.1em 0}"
           "table.stack td[data-label]::before{content:attr(data-label) \": \";font-weight:bold}}";
}
