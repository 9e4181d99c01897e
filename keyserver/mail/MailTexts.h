#pragma once

#include <string>

// The texts of the messages the key server sends (plain UTF-8; the caller encodes them).
namespace MailTexts {
struct Text {
    std::string subject;
    std::string body;
};

// To a new sign-up's address: the link that verifies it together with the sign-up's password.
Text verification(const std::string& firstName, const std::string& link, int validDays);

// Who shares which file, with the owner's message.
struct Grant {
    std::string ownerName;
    std::string ownerEmail;
    std::string fileName;
    std::string notes;
};
// To an address without an account: what was shared and where to sign up.
Text invitation(const Grant& grant, const std::string& signUpUrl);
// To an account holder given access to one more file.
Text grantNotice(const Grant& grant);
} // namespace MailTexts
