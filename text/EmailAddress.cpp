/*
 * Turns an e-mail address into its NFKC case-folded form through ICU, and detects
 * default-ignorable or malformed code points in it.
 */
#include "text/EmailAddress.h"

#include "text/Utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

std::string EmailAddress::canonical(const std::string& text)
{
    // Checked first because ICU's fromUTF8 would replace ill-formed bytes rather than fail.
    if (!Utf8::isValid(text))
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* casefold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status))
        return {};
    const icu::UnicodeString folded = casefold->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
        return {};
    std::string out;
    folded.toUTF8String(out);
    return out;
}

bool EmailAddress::hasInvisibleCharacters(const std::string& text)
{
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        // U8_NEXT gives a negative c for an ill-formed sequence, so malformed bytes also count as
        // invisible.
        if (c < 0 || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            return true;
    }
    return false;
}
