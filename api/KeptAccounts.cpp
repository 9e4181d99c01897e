/*
 * Keeps one JSON object of account records in a single file, written through platform::protectData
 * and read back through platform::unprotectData. Every public call takes the mutex and reads the
 * whole file again through load. Writers change one record and write the whole object back through
 * save, so calls on one object never interleave, yet nothing is cached between them. Records are
 * keyed by login and API base.
 */
#include "api/KeptAccounts.h"

#include "config/InstallationDirectory.h"
#include "platform/DataProtection.h"
#include "platform/Files.h"

#include <cpprest/asyncrt_utils.h>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;

namespace {

// Each of these must be a non-empty string for a record to count; user_id is checked on its own as
// an integer.
const char* const kMaterial[] = {"salt", "seed", "master_key", "main_public_key"};

utility::string_t recordName(const std::string& login, const std::string& apiBase)
{
    return to_string_t(login + " " + apiBase);
}

bool isUsableRecord(const web::json::value& record)
{
    // find rejects a record holding only a session or a device token, such as the one keepSession
    // creates for an unknown login.
    if (!record.is_object() || !record.has_field(U("user_id")) || !record.at(U("user_id")).is_integer())
        return false;
    for (const char* member : kMaterial) {
        const auto name = to_string_t(member);
        if (!record.has_field(name) || !record.at(name).is_string() || record.at(name).as_string().empty())
            return false;
    }
    return true;
}

} // namespace

KeptAccounts::KeptAccounts(std::string path)
    : file(path.empty() ? InstallationDirectory() + "accounts.dat" : std::move(path))
{
}

web::json::value KeptAccounts::load() const
{
    // A missing file, failed unprotection, bad JSON or a non-object all give an empty object. The
    // next save then replaces the file with only the record being written.
    const auto blob = platform::readFile(file);
    if (blob) {
        if (const auto text = platform::unprotectData(*blob)) {
            try {
                web::json::value all = web::json::value::parse(to_string_t(*text));
                if (all.is_object())
                    return all;
            } catch (const std::exception&) {
            }
        }
    }
    return web::json::value::object();
}

bool KeptAccounts::save(const web::json::value& all) const
{
    const auto blob = platform::protectData(to_utf8string(all.serialize()));
    // False when protecting the text fails or the file cannot be written.
    return blob && platform::writeFileAtomically(file, *blob, true);
}

std::optional<web::json::value> KeptAccounts::find(const std::string& login, const std::string& apiBase) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const web::json::value all = load();
    const auto name = recordName(login, apiBase);
    if (!all.has_field(name) || !isUsableRecord(all.at(name)))
        return std::nullopt;
    return all.at(name);
}

bool KeptAccounts::keepKeyMaterial(const std::string& login, const std::string& apiBase, const web::json::value& reply)
{
    std::lock_guard<std::mutex> lock(mutex);
    web::json::value all = load();
    const auto name = recordName(login, apiBase);
    // Only an existing object record may supply members that the reply lacks.
    const bool known = all.has_field(name) && all.at(name).is_object();
    web::json::value record = web::json::value::object();
    try {
        // at() throws on a missing member, and the catch returns false without writing. For a
        // login not yet kept, the reply must hold every member.
        record[U("user_id")] = reply.at(U("user_id"));
        for (const char* member : kMaterial) {
            const auto key = to_string_t(member);
            // The key pair does not change with the password: a reply without the public key
            // (the server's own, after a password change) keeps the one kept.
            record[key] = reply.has_field(key) || !known ? reply.at(key) : all.at(name).at(key);
        }
    } catch (const std::exception&) {
        return false;
    }
    // This also rejects members that are present but unusable, such as an empty salt or a user_id
    // that is not an integer.
    if (!isUsableRecord(record))
        return false;
    // The record is rebuilt from scratch, so the kept api_key and device_token are copied over. A
    // string device_token in the reply then replaces the kept one.
    for (const auto member : {U("api_key"), U("device_token")})
        if (known && all.at(name).has_field(member))
            record[member] = all.at(name).at(member);
    if (reply.has_field(U("device_token")) && reply.at(U("device_token")).is_string())
        record[U("device_token")] = reply.at(U("device_token"));
    all[name] = record;
    return save(all);
}

bool KeptAccounts::keepSession(const std::string& login, const std::string& apiBase, const std::string& apiKey)
{
    std::lock_guard<std::mutex> lock(mutex);
    web::json::value all = load();
    const auto name = recordName(login, apiBase);
    // Forgetting a session with no record is a success that writes nothing. Storing one creates a
    // record that holds only api_key.
    if (!all.has_field(name) || !all.at(name).is_object()) {
        if (apiKey.empty())
            return true;
        all[name] = web::json::value::object();
    }
    if (apiKey.empty())
        all[name].erase(U("api_key"));
    else
        all[name][U("api_key")] = web::json::value::string(to_string_t(apiKey));
    return save(all);
}

std::string KeptAccounts::deviceToken(const std::string& login, const std::string& apiBase) const
{
    return text(login, apiBase, "device_token");
}

std::string KeptAccounts::session(const std::string& login, const std::string& apiBase) const
{
    return text(login, apiBase, "api_key");
}

std::string KeptAccounts::text(const std::string& login, const std::string& apiBase, const char* member) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const web::json::value all = load();
    const auto name = recordName(login, apiBase);
    const auto key = to_string_t(member);
    // A missing record, a missing member and a non-string member all give "", just like an empty
    // value.
    if (!all.has_field(name) || !all.at(name).is_object() || !all.at(name).has_field(key) ||
        !all.at(name).at(key).is_string())
        return std::string();
    return to_utf8string(all.at(name).at(key).as_string());
}
