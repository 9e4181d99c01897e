/*
 * Writes the subject and plain-text body of three messages: sign-up verification, an invitation to
 * an address without an account, and a notice of a new grant. The two sharing messages use the
 * same subject and opening line and may quote the owner's notes. Owner and file names pass through
 * oneLine before they are placed in the text.
 */
#include "keyserver/mail/MailTexts.h"

namespace {
// Names on one line: a line break in a name would start a line of its own in the text.
std::string oneLine(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    return out;
}

// Empty notes add nothing. Each note line is indented by four spaces and CRs are dropped. The
// appended newline flushes the last line, so "a\r\nb" gives "    a\n    b\n".
std::string quotedNotes(const MailTexts::Grant& grant)
{
    if (grant.notes.empty())
        return {};
    std::string out = "\nMessage from " + oneLine(grant.ownerName) + " <" + grant.ownerEmail +
        "> (their own words, not Velmora's: the key server does not check what it says or where its "
        "links lead):\n\n";
    std::string line;
    for (char c : grant.notes + "\n") {
        if (c == '\n') {
            out += "    " + line + "\n";
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return out;
}

std::string sharedSubject(const MailTexts::Grant& grant)
{
    return oneLine(grant.ownerName) + " shared \"" + oneLine(grant.fileName) + "\" with you";
}

std::string sharedIntro(const MailTexts::Grant& grant)
{
    return oneLine(grant.ownerName) + " <" + grant.ownerEmail + "> gave you the right to decrypt the file \"" +
        oneLine(grant.fileName) + "\", encrypted with Velmora.\n";
}
} // namespace

// validDays is only printed; the lifetime it names is not enforced here.
MailTexts::Text MailTexts::verification(const std::string& firstName, const std::string& link, int validDays)
{
    Text t;
    t.subject = "Verify your Velmora account";
    t.body = "Hello " + firstName +
        ",\n\n"
        "a Velmora account was created for this e-mail address. To confirm that it is yours, open this "
        "link and enter the password you chose when you signed up:\n\n" +
        link +
        "\n\n"
        "The link is valid for " +
        std::to_string(validDays) +
        " days. If you did not sign up, ignore this "
        "message: without the password nobody can complete the sign-up, and it is removed after that time.\n";
    return t;
}

// The recipient has no account yet, so the text points to signUpUrl before the program can be
// used.
MailTexts::Text MailTexts::invitation(const Grant& grant, const std::string& signUpUrl)
{
    Text t;
    t.subject = sharedSubject(grant);
    t.body = sharedIntro(grant) + quotedNotes(grant) +
        "\nTo open it, create a Velmora account for this e-mail address at\n\n" + signUpUrl +
        "\n\nand sign in with the Velmora program. The encrypted file itself reaches you from " +
        oneLine(grant.ownerName) + " separately.\n";
    return t;
}

MailTexts::Text MailTexts::grantNotice(const Grant& grant)
{
    Text t;
    t.subject = sharedSubject(grant);
    t.body = sharedIntro(grant) + quotedNotes(grant) +
        "\nOpen it with the Velmora program once you have the encrypted file; " + oneLine(grant.ownerName) +
        " sends it to you separately.\n";
    return t;
}
