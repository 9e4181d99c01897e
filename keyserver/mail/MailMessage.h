#pragma once

#include <ctime>
#include <string>

// An e-mail message in Internet Message Format: text/plain in UTF-8, the body in Base64, the
// subject as RFC 2047 encoded words where it needs them. Outside text (names, file names,
// messages) never ends a header: control characters in a subject become blanks.
class MailMessage {
public:
    // The subject with control characters replaced, as one header value (folded encoded
    // words when it is not short printable ASCII).
    static std::string encodeHeaderText(const std::string& utf8);

    // The whole message, lines ending in CRLF. `from` and `to` are plain addresses the caller
    // has checked; `date` is the time for the Date header.
    static std::string compose(const std::string& from, const std::string& to, const std::string& subject,
                               const std::string& body, std::time_t date);
};
