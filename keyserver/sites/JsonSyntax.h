#pragma once

#include <string>

// The strict JSON grammar (RFC 8259) checked ahead of the parser: cpprestsdk's parser also
// takes comments, which would let a request hide what it holds from any check that reads
// less than the parser does. The check is recursive but goes no deeper than its limit.
class JsonSyntax {
public:
    enum class Verdict { Valid, Invalid, TooDeep };

    // Whether `text` is exactly one JSON value, surrounded by nothing but whitespace, whose
    // arrays and objects nest at most `maxDepth` deep (the depth of the value it parses into).
    static Verdict check(const std::string& text, int maxDepth);

private:
    JsonSyntax(const std::string& text, int maxDepth);

    bool value(int depth);
    bool object(int depth);
    bool array(int depth);
    bool string();
    bool number();
    bool literal(const char* word);
    bool digits();
    void whitespace();
    bool take(char c);
    bool at(char c) const;

    const std::string& text;
    std::size_t pos = 0;
    int maxDepth;
    bool tooDeep = false;
};
