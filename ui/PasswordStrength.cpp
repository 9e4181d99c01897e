/*
 * Turns zxcvbn's entropy estimate into a score from 0 to 4 by counting how many guess-count bands
 * the password clears, then maps that score to a label and to advice text.
 */
#include "ui/PasswordStrength.h"

#include <zxcvbn.h>

PasswordStrength PasswordStrength::of(const std::string& password, const std::vector<std::string>& knownWords)
{
    // zxcvbn takes the extra words as a null-terminated array of C strings, and empty words are
    // skipped. The pointers borrow from knownWords, which outlives the call.
    std::vector<const char*> dictionary;
    for (const auto& word : knownWords)
        if (!word.empty())
            dictionary.push_back(word.c_str());
    dictionary.push_back(nullptr);
    // zxcvbn reports the entropy in bits: log2 of the guesses needed. The score bands are
    // zxcvbn's own: under 10^3, 10^6, 10^8 and 10^10 guesses.
    const double bits = password.empty() ? 0.0 : ZxcvbnMatch(password.c_str(), dictionary.data(), nullptr);
    constexpr double log2of10 = 3.321928094887362;
    PasswordStrength strength;
    // Example: 25 bits clears 9.97 (3 × 3.32) and 19.93 (6 × 3.32) but not 26.58 (8 × 3.32), so
    // the score is 2, which is exactly minimumScore. An empty password has 0 bits and scores 0.
    const double bands[] = {3 * log2of10, 6 * log2of10, 8 * log2of10, 10 * log2of10};
    for (double band : bands)
        strength.scoreValue += bits >= band ? 1 : 0;
    return strength;
}

std::string PasswordStrength::label() const
{
    static const char* const labels[] = {"Very weak", "Weak", "Fair", "Strong", "Very strong"};
    return labels[scoreValue];
}

std::string PasswordStrength::advice() const
{
    if (acceptable())
        return {};
    return "This password is too easy to guess (" + label() +
        "). Use a longer one: several unrelated words, or a mix that is not a name, a date or a keyboard pattern.";
}
