/*
 * A recursive-descent recognizer over one string. check starts value at depth 0, and value
 * dispatches to object, array, string, number or a literal, each moving the shared pos forward
 * only as far as it matched. Nothing is built; the only results are pos, each step's pass or fail,
 * and tooDeep, which any nested level can set.
 */
#include "keyserver/sites/JsonSyntax.h"

#include <cstring>

JsonSyntax::JsonSyntax(const std::string& t, int limit)
    : text(t)
    , maxDepth(limit)
{
}

JsonSyntax::Verdict JsonSyntax::check(const std::string& text, int maxDepth)
{
    JsonSyntax scan(text, maxDepth);
    const bool valid = scan.value(0);
    scan.whitespace();
    // TooDeep is tested first because reaching the limit also makes value fail, and that case
    // needs its own verdict.
    if (scan.tooDeep)
        return Verdict::TooDeep;
    return valid && scan.pos == text.size() ? Verdict::Valid : Verdict::Invalid;
}

bool JsonSyntax::value(int depth)
{
    whitespace();
    if (at('{') || at('[')) {
        // depth counts the open containers. For example, with maxDepth 1 the outer '[' of "[[1]]"
        // gets depth 1 and passes, while the inner one would be 2 and sets tooDeep.
        if (depth + 1 > maxDepth) {
            tooDeep = true;
            return false;
        }
        return at('{') ? object(depth + 1) : array(depth + 1);
    }
    if (at('"'))
        return string();
    if (at('-') || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9'))
        return number();
    return literal("true") || literal("false") || literal("null");
}

bool JsonSyntax::object(int depth)
{
    take('{');
    whitespace();
    if (take('}'))
        return true;
    for (;;) {
        whitespace();
        if (!string())
            return false;
        whitespace();
        if (!take(':') || !value(depth))
            return false;
        whitespace();
        if (!take(','))
            return take('}');
    }
}

bool JsonSyntax::array(int depth)
{
    take('[');
    whitespace();
    if (take(']'))
        return true;
    for (;;) {
        if (!value(depth))
            return false;
        whitespace();
        if (!take(','))
            return take(']');
    }
}

bool JsonSyntax::string()
{
    if (!take('"'))
        return false;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos++]);
        if (c == '"')
            return true;
        // Raw control characters below 0x20 must be escaped in JSON, so any that appear inside a
        // string fail it.
        if (c < 0x20)
            return false;
        if (c != '\\')
            continue;
        if (pos >= text.size())
            return false;
        const char escape = text[pos++];
        if (escape == 'u') {
            // The '\0' tests are needed because strchr also matches the null that ends its set,
            // which would let a NUL byte pass as a hex digit or an escape letter.
            for (int k = 0; k < 4; ++k, ++pos)
                if (pos >= text.size() || !std::strchr("0123456789abcdefABCDEF", text[pos]) || text[pos] == '\0')
                    return false;
        } else if (escape == '\0' || !std::strchr("\"\\/bfnrt", escape)) {
            return false;
        }
    }
    return false;
}

bool JsonSyntax::number()
{
    take('-');
    // A leading '0' takes no further digits, so in "01" only "0" is read and the leftover "1"
    // makes check return Invalid.
    if (!take('0') && !digits())
        return false;
    if (take('.') && !digits())
        return false;
    if (take('e') || take('E')) {
        if (!take('+'))
            take('-');
        return digits();
    }
    return true;
}

bool JsonSyntax::digits()
{
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    return pos > start;
}

bool JsonSyntax::literal(const char* word)
{
    const std::size_t length = std::strlen(word);
    if (text.compare(pos, length, word) != 0)
        return false;
    pos += length;
    return true;
}

void JsonSyntax::whitespace()
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
}

bool JsonSyntax::take(char c)
{
    if (!at(c))
        return false;
    ++pos;
    return true;
}

bool JsonSyntax::at(char c) const
{
    return pos < text.size() && text[pos] == c;
}
