/*
 * Tests that composed mail cannot smuggle headers through its subject or body, and that the
 * subject still reads as the text it was given. Messages come from MailMessage::compose with a
 * fixed timestamp. The header block is split back into lines at CRLF up to the first blank line,
 * and "=?UTF-8?B?" words are decoded with ServerCrypto::base64Decode, much as a mail reader would.
 * The last test checks the invitation, notice and verification texts from MailTexts: the owner's
 * name and address, the file, the quoted message, and a sign-up link that appears only where it
 * belongs.
 */
#include "keyserver/mail/MailMessage.h"
#include "keyserver/mail/MailTexts.h"
#include "keyserver/common/ServerCrypto.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
// The header block of a message, one entry per header line (continuations included).
std::vector<std::string> headerLines(const std::string& message)
{
    // Stops at the first empty line, which is the blank line before the body, or when no CRLF is
    // left, so body text is never returned; folded continuation lines stay as separate entries
    // that begin with a space. For "A: 1\r\n b\r\n\r\nx" it returns {"A: 1", " b"}.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = message.find("\r\n", start);
        if (end == std::string::npos || end == start)
            return lines;
        lines.push_back(message.substr(start, end - start));
        start = end + 2;
    }
}

// Decodes a header value of "=?UTF-8?B?...?=" words (what a mail reader does).
std::string decodeWords(const std::string& value)
{
    std::string out;
    std::size_t at = 0;
    // 10 is the length of the "=?UTF-8?B?" prefix. Any text between words, such as folding spaces,
    // is dropped, so a subject split over several words comes out as one string. A missing "?=" or
    // bad base64 is not handled.
    while ((at = value.find("=?UTF-8?B?", at)) != std::string::npos) {
        const auto end = value.find("?=", at + 10);
        out += *ServerCrypto::base64Decode(value.substr(at + 10, end - at - 10));
        at = end + 2;
    }
    return out;
}
} // namespace

TEST(MailMessageTest, SubjectsNeverEndTheHeaderAndDecodeToTheirText)
{
    // shown is what a reader should end up seeing; encoded selects whether the collected Subject
    // value is run through decodeWords before the comparison.
    struct Case {
        std::string subject;
        std::string shown;
        bool encoded;
    };
    // Each CR or LF in a subject becomes one space, so "\r\n" gives two spaces and no injected Bcc
    // or To line. Text that only looks like an encoded word, and the 80-character ASCII subject,
    // are expected to arrive encoded.
    const Case cases[] = {
        {"Verify your Velmora account", "Verify your Velmora account", false},
        {"Zo\xc3\xab shared \"Q3\" with you", "Zo\xc3\xab shared \"Q3\" with you", true},
        {"Eve\r\nBcc: victim@example.org", "Eve  Bcc: victim@example.org", false},
        {"x\nTo: a@b", "x To: a@b", false},
        {"=?UTF-8?B?Zm9v?= looks encoded", "=?UTF-8?B?Zm9v?= looks encoded", true},
        {std::string(40, 'a') + std::string(40, 'b'), std::string(40, 'a') + std::string(40, 'b'), true},
        // A long text of two-byte characters is split between characters, never inside one.
        {[] {
             // 60 copies of a two-byte character give 120 bytes, which cannot fit on one line, so
             // the words must be split, and only between characters.
             std::string s;
             for (int i = 0; i < 60; ++i)
                 s += "\xc3\xbc";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 60; ++i)
                 s += "\xc3\xbc";
             return s;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string message =
            MailMessage::compose("velmora@example.org", "carol@corp.example", c.subject, "body", 1797292800);
        const auto lines = headerLines(message);
        std::string subject;
        // Rebuilds the Subject value from its first line plus any following lines that start with
        // a space.
        for (const auto& line : lines) {
            // rfind(prefix, 0) == 0 is a prefix test. No header line may start with "Bcc:", and
            // every line must stay within 78 characters.
            EXPECT_NE(line.rfind("Bcc:", 0), 0u);
            EXPECT_LE(line.size(), 78u);
            if (line.rfind("Subject: ", 0) == 0)
                subject = line.substr(9);
            else if (!subject.empty() && line[0] == ' ')
                subject += line;
        }
        // Exactly one To header shows that the "To: a@b" inside a subject never became a header
        // line of its own.
        int toHeaders = 0;
        for (const auto& line : lines)
            toHeaders += line.rfind("To:", 0) == 0 ? 1 : 0;
        EXPECT_EQ(toHeaders, 1);
        EXPECT_EQ(c.encoded ? decodeWords(subject) : subject, c.shown);
    }
}

TEST(MailMessageTest, TheBodyIsUtf8TextInBase64WithCanonicalLineEnds)
{
    // Bare LFs, a line holding only ".", and header-like text must all reach the reader unchanged
    // inside the encoded body.
    const std::string body = "Gr\xc3\xbc\xc3\x9f"
                             "e\n.\nBcc: not a header\n";
    const std::string message =
        MailMessage::compose("velmora@example.org", "carol@corp.example", "Hello", body, 1797292800);
    EXPECT_NE(message.find("From: Velmora <velmora@example.org>\r\n"), std::string::npos);
    EXPECT_NE(message.find("To: <carol@corp.example>\r\n"), std::string::npos);
    // The Date header is derived from the timestamp passed to compose, given in UTC.
    EXPECT_NE(message.find("Date: Tue, 15 Dec 2026 00:00:00 +0000\r\n"), std::string::npos);
    EXPECT_NE(message.find("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n"),
              std::string::npos);
    // The body begins after the first CRLF CRLF; + 4 skips those four bytes.
    const auto blank = message.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    std::string encoded;
    std::istringstream lines(message.substr(blank + 4));
    // getline splits at LF, so each line keeps its CR. A line may hold at most 76 base64
    // characters plus that CR (77). The CR is stripped before the pieces are joined.
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        EXPECT_LE(line.size(), 77u);
        encoded += line.substr(0, line.size() - 1);
    }
    // After decoding, every bare LF in the body has become CRLF.
    EXPECT_EQ(ServerCrypto::base64Decode(encoded),
              std::optional<std::string>("Gr\xc3\xbc\xc3\x9f"
                                         "e\r\n.\r\nBcc: not a header\r\n"));
}

TEST(MailMessageTest, GrantTextsNameTheOwnerTheFileAndQuoteTheMessage)
{
    // The owner's name holds a CRLF and the owner's message holds an LF, so both the subject and
    // the quoting are put to the test.
    MailTexts::Grant grant{"Ann\r\nLee", "ann@example.org", "plan.pdf.AAECAwQFBgcI.velm", "Line one\nLine two"};
    const auto invitation = MailTexts::invitation(grant, "https://portal.example/client/signup");
    // As with subjects, the CRLF in the name turns into two spaces.
    EXPECT_EQ(invitation.subject, "Ann  Lee shared \"plan.pdf.AAECAwQFBgcI.velm\" with you");
    EXPECT_NE(invitation.body.find("Ann  Lee <ann@example.org> gave you the right to decrypt the file"),
              std::string::npos);
    // Each line of the owner's message is quoted with a four-space indent.
    EXPECT_NE(invitation.body.find("\n    Line one\n    Line two\n"), std::string::npos);
    // The message is the owner's: the mail says so, and that the server vouches for none of it.
    EXPECT_NE(invitation.body.find("Message from Ann  Lee <ann@example.org> (their own words, not Velmora's: the "
                                   "key server does not check what it says or where its links lead):"),
              std::string::npos);
    EXPECT_NE(invitation.body.find("https://portal.example/client/signup"), std::string::npos);
    const auto notice = MailTexts::grantNotice(grant);
    EXPECT_EQ(notice.subject, invitation.subject);
    // The notice has the same subject but no sign-up link.
    EXPECT_EQ(notice.body.find("client/signup"), std::string::npos);
    const auto verification = MailTexts::verification("Carol", "https://portal.example/client/verify?token=T", 7);
    EXPECT_NE(verification.body.find("https://portal.example/client/verify?token=T"), std::string::npos);
    // The number of days passed in appears as written in the text.
    EXPECT_NE(verification.body.find("valid for 7 days"), std::string::npos);
}
