#pragma once

#include <string>

// One form of an e-mail address for storing, looking up, telling accounts apart and the
// password budget, the same on every storage engine: Unicode NFKC with full case folding
// (NFKC_Casefold, which also drops default-ignorable characters). Look-alikes that a
// database's Unicode collation takes for the same address (a full-width letter, a soft
// hyphen, another letter case) are then the same text everywhere, with one budget.
class EmailAddress {
public:
    // The canonical form of `text` (valid UTF-8); "" when it is not valid UTF-8.
    static std::string canonical(const std::string& text);
    // Whether `text` holds a default-ignorable character (a soft hyphen, a zero-width space,
    // a joiner, ...): invisible, and dropped by the canonical form, so refused at sign-up.
    static bool hasInvisibleCharacters(const std::string& text);
};
