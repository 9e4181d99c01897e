/*
 * Turns a request body into a JSON object in strict steps: it must be non-empty, valid UTF-8 and
 * pass the strict syntax and nesting check before cpprest parses it. The value must be an object.
 * The accessors then check each member's type and byte length, and throw Invalid with a message
 * naming the member.
 */
#include "keyserver/JsonRequest.h"

#include "keyserver/JsonSyntax.h"

bool JsonRequest::isValidUtf8(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned long cp = 0;
        // ASCII bytes are single-byte sequences.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above is refused.
            return false;
        }
        // The sequence must fit in the text: a lone "\xC3" at the end gives i=0, extra=1, n=1 and
        // fails.
        if (i + extra >= n)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms are refused, such as C0 80, which decodes to 0, below the two-byte
        // minimum 0x80; so are surrogates and values above 0x10FFFF.
        const unsigned long minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

JsonRequest JsonRequest::parse(const std::string& body)
{
    if (body.empty())
        throw Invalid("The request body is empty; a JSON object is expected");
    if (!isValidUtf8(body))
        throw Invalid("The request body is not valid UTF-8");
    // Only strict JSON reaches the parser: it would skip comments, and nothing may be read
    // differently by the parser and by the checks of the request.
    switch (JsonSyntax::check(body, maxNesting)) {
    case JsonSyntax::Verdict::TooDeep:
        throw Invalid("The request body is nested too deeply");
    case JsonSyntax::Verdict::Invalid:
        throw Invalid("The request body is not valid JSON");
    case JsonSyntax::Verdict::Valid:
        break;
    }
    std::error_code ec;
    // The error_code overload reports parse failures through ec instead of throwing.
    web::json::value v = web::json::value::parse(body, ec);
    if (ec)
        throw Invalid("The request body is not valid JSON");
    // Arrays and scalars at the top level are refused.
    if (!v.is_object())
        throw Invalid("The request body must be a JSON object");
    return JsonRequest(std::move(v));
}

bool JsonRequest::has(const std::string& member) const
{
    return json.has_field(member);
}

std::optional<std::string> JsonRequest::optionalString(const std::string& member, std::size_t maxLength) const
{
    if (!json.has_field(member))
        return std::nullopt;
    const auto& v = json.at(member);
    // A null member counts as absent.
    if (v.is_null())
        return std::nullopt;
    if (!v.is_string())
        throw Invalid("\"" + member + "\" must be a string");
    const std::string& s = v.as_string();
    // The limit counts bytes, so a multi-byte UTF-8 character uses several.
    if (s.size() > maxLength)
        throw Invalid("\"" + member + "\" is too long");
    return s;
}

std::string JsonRequest::requiredString(const std::string& member, std::size_t maxLength) const
{
    // A null member is reported as missing, like an absent one.
    auto s = optionalString(member, maxLength);
    if (!s)
        throw Invalid("\"" + member + "\" is missing");
    return *s;
}

std::optional<bool> JsonRequest::optionalBool(const std::string& member) const
{
    // Null means absent here too; any other non-boolean throws.
    if (!json.has_field(member) || json.at(member).is_null())
        return std::nullopt;
    const auto& v = json.at(member);
    if (!v.is_boolean())
        throw Invalid("\"" + member + "\" must be true or false");
    return v.as_bool();
}
