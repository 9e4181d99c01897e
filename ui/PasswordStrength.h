#pragma once

#include <string>
#include <vector>

// How hard a password is to guess, scored by zxcvbn (the maintained estimator, Debian's
// libzxcvbn): the number of guesses an attacker needs, from dictionary words, names, dates,
// keyboard patterns and repeats, with the person's own names and address counted as known
// words. Score 0 (guessed at once) to 4 (very hard); sign-up and password changes need at
// least `minimumScore`, since a guessed password opens every file of the account.
class PasswordStrength {
public:
    static constexpr int minimumScore = 2;

    // `knownWords`: the person's names, address and the like.
    static PasswordStrength of(const std::string& password, const std::vector<std::string>& knownWords = {});

    int score() const { return scoreValue; }
    bool acceptable() const { return scoreValue >= minimumScore; }
    // "Very weak", "Weak", "Fair", "Strong", "Very strong".
    std::string label() const;
    // What to do about a password that is not acceptable; "" for an acceptable one.
    std::string advice() const;

private:
    int scoreValue = 0;
};
