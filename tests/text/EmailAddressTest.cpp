/*
 * Checks EmailAddress's canonical form and its invisible-character check on UTF-8 byte strings.
 * Look-alike spellings must reduce to one lowercase canonical address, invalid UTF-8 must reduce
 * to "", and only truly invisible characters may be reported.
 */
#include "text/EmailAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Look-alikes of one address have one canonical form; different addresses keep theirs.
TEST(EmailAddressTest, LookAlikesShareOneCanonicalForm)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bob@example.org", "bob@example.org"},
        {"Bob@Example.ORG", "bob@example.org"},
        {"\xef\xbd\x82ob@example.org", "bob@example.org"}, // full-width b
        {"b\xc2\xadob@example.org", "bob@example.org"}, // soft hyphen
        {"b\xe2\x80\x8bob@example.org", "bob@example.org"}, // zero-width space
        {"J\xc3\x96RG@example.org", "j\xc3\xb6rg@example.org"}, // JÖRG
        {"Jo\xcc\x88rg@example.org", "j\xc3\xb6rg@example.org"}, // o + combining diaeresis
        {"stra\xc3\x9f"
         "e@example.org",
         "strasse@example.org"}, // ß folds to ss
        {"\xe2\x84\xaa"
         "elvin@example.org",
         "kelvin@example.org"}, // Kelvin sign
        {"bob@ex\xef\xbc\x8e"
         "org",
         "bob@ex.org"}, // full-width full stop
    };
    // The address is streamed into each failure, so a failed case names its own input.
    for (const auto& [text, canonical] : cases)
        EXPECT_EQ(EmailAddress::canonical(text), canonical) << text;
    EXPECT_NE(EmailAddress::canonical("bob@example.org"), EmailAddress::canonical("rob@example.org"));
    // An empty result is how invalid input is signalled, so it must never match a real address.
    EXPECT_EQ(EmailAddress::canonical("bob\xff@example.org"), "") << "invalid UTF-8";
}

TEST(EmailAddressTest, InvisibleCharactersAreFound)
{
    for (const std::string text :
         {"b\xc2\xadob@example.org", "b\xe2\x80\x8bob@example.org", "bob\xe2\x80\x8d@example.org",
          "\xef\xbb\xbf"
          "bob@example.org",
          "bob@exa\xe2\x81\xa0mple.org"})
        EXPECT_TRUE(EmailAddress::hasInvisibleCharacters(text)) << text;
    // A full-width letter folds to a plain one in canonical(), yet it is visible, so the two
    // functions must not be confused.
    for (const std::string text : {"bob@example.org", "j\xc3\xb6rg@example.org", "\xef\xbd\x82ob@example.org"})
        EXPECT_FALSE(EmailAddress::hasInvisibleCharacters(text)) << text;
}
