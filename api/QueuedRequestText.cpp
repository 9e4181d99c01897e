/*
 * Turns queued rows into sentences by matching each row's URL against the API base's files and
 * users paths and reading members of its JSON body; file ids are shown as the names found in
 * registration rows of the same queue, and the queued time and any refusal reason are appended.
 */
#include "api/QueuedRequestText.h"

#include <cpprest/json.h>

#include <utility>

namespace {

// The string member of a JSON body; "" when the body or the member is not there.
std::string member(const std::string& body, const char* name)
{
    try {
        // A member that is present but not a string also gives "", through the caught exception.
        const auto value = web::json::value::parse(utility::conversions::to_string_t(body));
        return utility::conversions::to_utf8string(value.at(utility::conversions::to_string_t(name)).as_string());
    } catch (const std::exception&) {
        return {};
    }
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The addresses as the body joined them, with a blank after each comma.
std::string addresses(const std::string& joined)
{
    std::string out;
    for (char c : joined)
        out += c == ',' ? std::string(", ") : std::string(1, c);
    return out.empty() ? std::string("nobody") : out;
}

} // namespace

QueuedRequestText::QueuedRequestText(std::string apiBase, const std::vector<DelayedRequest>& rows)
    : api(std::move(apiBase))
{
    // Only registration rows, posted to the exact files URL, carry a GUID and a name; rows lacking
    // either are left out.
    for (const auto& row : rows)
        if (row.url == api + "files") {
            const std::string guid = member(row.body, "GUID");
            const std::string name = member(row.body, "name");
            if (!guid.empty() && !name.empty())
                names.emplace_back(guid, name);
        }
}

std::string QueuedRequestText::fileName(const std::string& guid) const
{
    // The first registration with the id wins; an id with none falls back to a phrase with the raw
    // id.
    for (const auto& [id, name] : names)
        if (id == guid)
            return name;
    return "the file with id " + guid;
}

std::string QueuedRequestText::describe(const DelayedRequest& row) const
{
    std::string what;
    const std::string files = api + "files/";
    const std::string users = api + "users/";
    if (row.url == api + "files") {
        const std::string name = member(row.body, "name");
        // A registration names the file from its own body, or "a file" when the name is missing.
        what = "Register " + (name.empty() ? std::string("a file") : name) + " with the key server";
    } else if (row.url.compare(0, files.size(), files) == 0 && endsWith(row.url, "/permissions")) {
        // The id lies between "files/" and the 12-character suffix: "<api>files/7/permissions"
        // gives "7".
        const std::string guid = row.url.substr(files.size(), row.url.size() - files.size() - 12);
        what = "Grant " + addresses(member(row.body, "invitee_emails")) + " access to " + fileName(guid);
        const std::string until = member(row.body, "expires");
        if (!until.empty())
            what += " until " + until;
    } else if (row.url.compare(0, files.size(), files) == 0 && endsWith(row.url, "/revocations")) {
        const std::string guid = row.url.substr(files.size(), row.url.size() - files.size() - 12);
        what = "Revoke the access of " + addresses(member(row.body, "emails")) + " to " + fileName(guid);
    } else if (row.url.compare(0, users.size(), users) == 0 && endsWith(row.url, "/revocations")) {
        // A contact-wide revocation reads the single member "email", unlike the file revocation's
        // "emails".
        what = "Revoke the access of " + addresses(member(row.body, "email")) + " to all your files";
    } else {
        // Any other row shows its URL with the API base cut off when the URL starts with it.
        what = "Send a request to " + (row.url.compare(0, api.size(), api) == 0 ? row.url.substr(api.size()) : row.url);
    }
    if (!row.queued.empty())
        what += " (queued " + row.queued + " UTC)";
    if (!row.failure.empty())
        what += ": refused by the server: " + row.failure;
    return what;
}
