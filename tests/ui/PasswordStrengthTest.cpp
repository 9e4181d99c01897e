#include "ui/PasswordStrength.h"

#include <gtest/gtest.h>

#include <string>

// Guessable passwords are refused, whatever their length or the characters added for show;
// passphrases and long random strings pass.
TEST(PasswordStrengthTest, RefusesWhatIsEasyToGuess)
{
    const struct {
        const char* password;
        bool acceptable;
    } cases[] = {
        {"", false},
        {"a", false},
        {"password", false},
        {"Password1!", false},
        {"qwertyuiop", false},
        {"123456789", false},
        {"ada@example.org", false},
        {"violet tundra ferry 47", true},
        {"k8#Vq2!zR9mW", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordStrength::of(c.password, {"Ada", "Lovelace", "ada@example.org"}).acceptable(), c.acceptable)
            << c.password << " scored " << PasswordStrength::of(c.password).score();
    EXPECT_EQ(PasswordStrength::of("a").label(), "Very weak");
    EXPECT_EQ(PasswordStrength::of("violet tundra ferry 47").advice(), "");
    EXPECT_NE(PasswordStrength::of("a").advice(), "");
}

// The person's own names count as known words.
TEST(PasswordStrengthTest, OwnNamesCountAsKnownWords)
{
    EXPECT_GT(PasswordStrength::of("lovelaceada").score(),
              PasswordStrength::of("lovelaceada", {"lovelace", "ada"}).score());
}
