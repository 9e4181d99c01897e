/*
 * Tests that QueuedRequestText turns each stored DelayedRequest row into a sentence saying what it
 * does, instead of a URL and a body. The rows differ only in URL, body and failure text. The
 * expected sentences cover a registration, a grant, a one-file revocation, a whole-contact
 * revocation and an unknown path. They also show that a grant or revocation finds the file's name
 * through the registration row with the same id among the rows given, and falls back to "the file
 * with id" when there is none.
 */
#include "api/QueuedRequestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The failure defaults to empty, and only a non-empty failure adds ": refused by the server: " and
// the text to the sentence.
DelayedRequest row(const std::string& url, const std::string& body, const std::string& failure = std::string())
{
    DelayedRequest r;
    r.method = "post";
    r.url = url;
    r.body = body;
    r.failure = failure;
    // Every row gets the same queued time, so each expected sentence ends with that time followed
    // by " UTC".
    r.queued = "2026-12-14 10:05:00";
    return r;
}

} // namespace

// Every kind of queued request reads as what it does, never as a URL with a body.
TEST(QueuedRequestText, SaysWhatEachRequestDoesToWhichFileAndWhom)
{
    const std::string api = "https://keys.example.org/api/";
    const std::vector<DelayedRequest> rows = {
        row(api + "files", R"({"name": "plan.txt.AbCdEfGhIjKl.velm", "GUID": "AbCdEfGhIjKl"})"),
        row(api + "files/AbCdEfGhIjKl/permissions",
            R"({"invitee_emails": "bob@example.org,cy@example.org", "expires": "2027-01-01T00:00:00Z"})"),
        row(api + "files/AbCdEfGhIjKl/revocations", R"({"emails": "bob@example.org"})",
            "Superseded: bob@example.org was granted access to this file again"),
        row(api + "files/ZZZZZZZZZZZZ/permissions", R"({"invitee_emails": "dee@example.org"})"),
        row(api + "users/7/revocations", R"({"email": "eve@example.org"})"),
        row(api + "app/other", "not json"),
    };
    const std::vector<std::string> expected = {
        "Register plan.txt.AbCdEfGhIjKl.velm with the key server (queued 2026-12-14 10:05:00 UTC)",
        "Grant bob@example.org, cy@example.org access to plan.txt.AbCdEfGhIjKl.velm until 2027-01-01T00:00:00Z "
        "(queued 2026-12-14 10:05:00 UTC)",
        "Revoke the access of bob@example.org to plan.txt.AbCdEfGhIjKl.velm (queued 2026-12-14 10:05:00 UTC): "
        "refused by the server: Superseded: bob@example.org was granted access to this file again",
        "Grant dee@example.org access to the file with id ZZZZZZZZZZZZ (queued 2026-12-14 10:05:00 UTC)",
        "Revoke the access of eve@example.org to all your files (queued 2026-12-14 10:05:00 UTC)",
        "Send a request to app/other (queued 2026-12-14 10:05:00 UTC)",
    };
    // The base URL is cut from each row's URL, so the last row reads "app/other". The full row
    // list lets the grant for AbCdEfGhIjKl name plan.txt.AbCdEfGhIjKl.velm.
    const QueuedRequestText text(api, rows);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(text.describe(rows[i]), expected[i]);
}
