/*
 * Builds one complete Internet message as a string for an SMTP upload. compose writes the fixed
 * headers and runs the subject through encodeHeaderText. It adds a UTC date and a random
 * Message-ID, then converts the body's line ends to CRLF and Base64-encodes it in 76-character
 * lines.
 */
#include "keyserver/mail/MailMessage.h"

#include "keyserver/common/ServerCrypto.h"

#include <algorithm>
#include <cstdio>

namespace {
// Header lines stay within 78 characters: 42 bytes of UTF-8 give 56 of Base64, 68 with the
// encoded word's frame, 77 after "Subject: ".
constexpr std::size_t bytesPerWord = 42;

// Bytes below 0x20 and DEL become spaces, so a CR or LF cannot end the header; bytes from 0x80 up
// stay, which keeps UTF-8 whole.
std::string withoutControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    return out;
}

bool isContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

std::string rfc5322Date(std::time_t date)
{
    std::tm utc{};
    gmtime_r(&date, &utc);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string domainOf(const std::string& address)
{
    // The domain is whatever follows the last '@'; an address without one gives a Message-ID
    // ending in localhost.
    const auto at = address.rfind('@');
    return at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
}
} // namespace

std::string MailMessage::encodeHeaderText(const std::string& utf8)
{
    const std::string text = withoutControls(utf8);
    // Only text of at most 60 bytes, every byte below 0x7f, goes out as is; controls are already
    // blanks here, so this means printable ASCII.
    bool plain = text.size() <= 60;
    for (unsigned char c : text)
        plain = plain && c < 0x7f;
    // "=?" could be read as the start of an encoded word.
    if (plain && text.find("=?") == std::string::npos)
        return text;
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // Example: 100 ASCII bytes make words of 42, 42 and 16 bytes. If byte 42 falls inside a
        // multi-byte character, end steps back to that character's first byte. The end > start + 1
        // guard keeps every word non-empty, so the loop always advances.
        std::size_t end = std::min(start + bytesPerWord, text.size());
        // Never split a character between two words.
        while (end < text.size() && end > start + 1 && isContinuationByte(static_cast<unsigned char>(text[end])))
            --end;
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + ServerCrypto::base64Encode(text.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

std::string MailMessage::compose(const std::string& from, const std::string& to, const std::string& subject,
                                 const std::string& body, std::time_t date)
{
    std::string message;
    message += "From: Velmora <" + from + ">\r\n";
    message += "To: <" + to + ">\r\n";
    message += "Subject: " + encodeHeaderText(subject) + "\r\n";
    message += "Date: " + rfc5322Date(date) + "\r\n";
    message += "Message-ID: <" + ServerCrypto::randomToken(18) + "@" + domainOf(from) + ">\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "Auto-Submitted: auto-generated\r\n";
    message += "\r\n";
    // Canonical text lines end in CRLF.
    std::string canonical;
    // A bare LF gains a CR and an existing CRLF stays as it is: "a\nb\r\nc" becomes "a\r\nb\r\nc".
    for (char c : body) {
        if (c == '\n' && (canonical.empty() || canonical.back() != '\r'))
            canonical += '\r';
        canonical += c;
    }
    const std::string encoded = ServerCrypto::base64Encode(canonical);
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        message += encoded.substr(i, 76) + "\r\n";
    return message;
}
