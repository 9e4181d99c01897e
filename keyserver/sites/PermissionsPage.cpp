/*
 * Renders the owner's portal pages. The permissions page lists the current grantees, each with a
 * revoke form, followed by one page of the access log; the confirmation page asks again before a
 * revocation; the sign-in page posts a derived password value. Every outside text goes through e,
 * every form carries the form token, and HtmlPage::render wraps each page.
 */
#include "keyserver/sites/PermissionsPage.h"

#include "keyserver/sites/HtmlPage.h"
#include "keyserver/sites/PasswordScript.h"
#include "keyserver/common/UtcTime.h"

namespace {
std::string e(const std::string& text)
{
    return HtmlPage::escape(text);
}

std::string when(const std::optional<long long>& seconds, const char* none)
{
    // `none` is inserted without escaping, so callers pass only fixed literals.
    return seconds ? e(UtcTime::format(*seconds)) : none;
}

std::string pagePath(const FileRecord& file)
{
    return "/client/files/" + e(file.guid) + "/permissions";
}

std::string tokenField(const std::string& token)
{
    return "<input type=\"hidden\" name=\"token\" value=\"" + e(token) + "\">";
}

std::string granteeRows(const PermissionsPage::Content& c)
{
    std::string rows;
    for (const auto& p : c.grantees) {
        std::string expiry = "never";
        // An expiry at or before now is marked: with now 1000 and expires 1000, the cell shows
        // "expired " followed by the formatted time.
        if (p.expires)
            expiry = (*p.expires <= c.now ? "expired " : "") + when(p.expires, "");
        // Each row posts the grantee's address to the file's revocations path without a confirm
        // field, unlike the form that confirmation builds.
        rows += "<tr><td data-label=\"Recipient\">" + e(p.email) + "</td><td data-label=\"Granted on\">" +
            e(p.created) + "</td><td data-label=\"Expires\">" + expiry + "</td><td data-label=\"Last opened\">" +
            when(p.lastOpened, "never") + "</td><td><form method=\"post\" action=\"/client/files/" + e(c.file.guid) +
            "/revocations\">" + tokenField(c.formToken) + "<input type=\"hidden\" name=\"email\" value=\"" +
            e(p.email) + "\"><button type=\"submit\" aria-label=\"Revoke the access of " + e(p.email) +
            "\">Revoke</button></form></td></tr>";
    }
    return rows;
}

std::string logRows(const PermissionsPage::Content& c)
{
    std::string rows;
    // Only the opened outcome gets the ok style; every other outcome is styled as an error. A
    // count above 1 adds the time the run of repeats began.
    for (const auto& a : c.log)
        rows += "<tr><td data-label=\"Time\">" + e(UtcTime::format(a.attempted)) +
            "</td><td data-label=\"Recipient\">" + e(a.email) + "</td><td data-label=\"Outcome\" class=\"" +
            (a.outcome == KeyStore::accessOpened ? "ok" : "error") + "\">" + e(a.outcome) +
            "</td><td data-label=\"Times\">" + std::to_string(a.count) +
            (a.count > 1 ? " since " + e(UtcTime::format(a.firstAttempted)) : std::string()) + "</td></tr>";
    return rows;
}

std::string logPaging(const PermissionsPage::Content& c)
{
    std::string links;
    // "Newer entries" steps back one page but never below offset 0: at offset 30, with a page size
    // larger than 30, it links to offset 0.
    if (c.logOffset > 0)
        links += "<a href=\"" + pagePath(c.file) +
            "?offset=" + std::to_string(std::max(0LL, c.logOffset - PermissionsPage::logPageSize)) +
            "#log\">Newer entries</a> ";
    // "Older entries" appears only while rows remain past this page: at offset 0 with 20 rows
    // shown of 45 it appears, but at offset 20 with 25 rows of 45 it does not.
    if (c.logOffset + static_cast<long long>(c.log.size()) < c.logTotal)
        links += "<a href=\"" + pagePath(c.file) +
            "?offset=" + std::to_string(c.logOffset + PermissionsPage::logPageSize) + "#log\">Older entries</a>";
    // With neither link, the nav element is left out.
    return links.empty() ? std::string() : "<nav aria-label=\"Access log pages\">" + links + "</nav>";
}
} // namespace

const char* PermissionsPage::limitNote()
{
    return "Revoking stops future openings: the key server refuses that person from now on. "
           "A recipient who already decrypted the file keeps that plaintext; revoking cannot take it back.";
}

std::string PermissionsPage::page(const Content& c)
{
    std::string body =
        "<main><h1>Permissions of " + e(c.file.name) + "</h1><p>File <code>" + e(c.file.guid) + "</code></p>";
    if (!c.notice.empty())
        body += "<p class=\"ok\" role=\"status\">" + e(c.notice) + "</p>";
    body += "<h2 id=\"grantees\">Who has access now</h2><p class=\"note\">" + std::string(limitNote()) + "</p>";
    if (c.grantees.empty())
        body += "<p>Nobody else may decrypt this file.</p>";
    else
        body += "<div class=\"scroll\"><table class=\"stack\" aria-labelledby=\"grantees\"><thead><tr><th "
                "scope=\"col\">Recipient</th>"
                "<th scope=\"col\">Granted on</th><th scope=\"col\">Expires</th><th scope=\"col\">Last opened</th>"
                "<th scope=\"col\"><span class=\"hidden\">Action</span></th></tr></thead><tbody>" +
            granteeRows(c) + "</tbody></table></div>";
    body += "<h2 id=\"log\">Access log</h2>";
    // logTotal, not the number of rows shown, decides between the empty message and the table.
    if (c.logTotal == 0) {
        body += "<p>Nobody has asked to open this file yet.</p>";
    } else {
        body += "<p>Every opening asked of the key server, answered or refused, latest first; repeats "
                "of one outcome by one person in a row are counted in one line (" +
            std::to_string(c.logOffset + 1) + " to " +
            std::to_string(c.logOffset + static_cast<long long>(c.log.size())) + " of " + std::to_string(c.logTotal) +
            ").</p><div class=\"scroll\"><table class=\"stack\" aria-labelledby=\"log\"><thead><tr>"
            "<th scope=\"col\">Time (UTC)</th><th scope=\"col\">Recipient</th><th "
            "scope=\"col\">Outcome</th><th scope=\"col\">Times</th></tr></thead>"
            "<tbody>" +
            logRows(c) + "</tbody></table></div>" + logPaging(c);
    }
    // Signing out is a POST that carries the form token, not a plain link.
    body += "<form method=\"post\" action=\"/client/signout\">" + tokenField(c.formToken) +
        "<button type=\"submit\" class=\"secondary\">Sign out</button></form></main>";
    return HtmlPage::render("Permissions", body);
}

std::string PermissionsPage::confirmation(const FileRecord& file, const std::string& email, const std::string& token)
{
    // The hidden confirm=yes sets this form apart from the row forms of the permissions page;
    // Cancel leads back to that page.
    const std::string body = "<main><h1>Revoke access?</h1><p>Revoke the access of <strong>" + e(email) +
        "</strong> to <strong>" + e(file.name) + "</strong>?</p><p class=\"note\">" + limitNote() +
        "</p><form method=\"post\" action=\"/client/files/" + e(file.guid) + "/revocations\">" + tokenField(token) +
        "<input type=\"hidden\" name=\"email\" value=\"" + e(email) +
        "\"><input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\">Revoke access</button> "
        "<a href=\"" +
        pagePath(file) + "\">Cancel</a></form></main>";
    return HtmlPage::render("Revoke access", body);
}

std::string PermissionsPage::signIn(const std::string& guid, const std::string& formToken, const std::string& error)
{
    std::string body = "<main><h1>Sign in</h1>";
    // The guid is sent in a hidden field even when empty, so every sign-in post carries it.
    if (!guid.empty())
        body += "<p>Sign in as the owner of file <code>" + e(guid) + "</code> to see who may open it.</p>";
    if (!error.empty())
        body += "<p class=\"error\" role=\"alert\">" + e(error) + "</p>";
    // data-derive hands the form to PasswordScript. The password input has no name, so only
    // password_value and the email are posted; the email serves as the login because the form has
    // no data-login.
    body += "<form method=\"post\" action=\"/client/signin\" data-derive>" + tokenField(formToken) +
        "<input type=\"hidden\" name=\"guid\" value=\"" + e(guid) +
        "\"><input type=\"hidden\" name=\"password_value\">"
        "<label for=\"email\">E-mail address</label>"
        "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required>"
        "<label for=\"password\">Password</label>"
        "<input id=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
        "<p class=\"note\">Your password never leaves this browser: it only sends a value derived from it.</p>"
        "<button type=\"submit\">Sign in</button><p class=\"status\" role=\"status\"></p></form></main>" +
        PasswordScript::element();
    return HtmlPage::render("Sign in", body);
}
