#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(Utf8Test, AcceptsWellFormedTextOnly)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii", true},
        {"j\xc3\xb6rg", true}, // two bytes
        {"\xe2\x82\xac", true}, // euro sign, three bytes
        {"\xf0\x9f\x94\x91", true}, // key emoji, four bytes
        {"\xf4\x8f\xbf\xbf", true}, // U+10FFFF
        {"\xff", false},
        {"\xc3", false}, // truncated
        {"\xe2\x82", false}, // truncated
        {"\xc0\xaf", false}, // overlong slash
        {"\xe0\x80\xaf", false}, // overlong slash
        {"\xed\xa0\x80", false}, // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"a\x80z", false}, // lone continuation byte
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(Utf8::isValid(text), valid) << testing::PrintToString(text);
}
