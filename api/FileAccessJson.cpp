/*
 * Converts between the key server's JSON replies and FileAccessReport. grantees() and attempts()
 * read the "objects" array of a permissions or access-log reply, turning null or missing optional
 * strings into empty ones. toJson() builds the object for scripts and turns empty grantee times
 * back into JSON null. Required members ("objects", "email", "meta"."total_count") are read with
 * at(), so a reply that lacks them throws the JSON library's exception instead of giving partial
 * data.
 */
#include "api/FileAccessJson.h"

#include <cpprest/asyncrt_utils.h>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;

namespace {
// A string member, "" when it is null or missing.
std::string text(const web::json::value& object, const utility::char_t* name)
{
    // Both checks are needed: at() throws on a missing field and as_string() throws on null. A
    // value of another type still throws.
    if (!object.has_field(name) || object.at(name).is_null())
        return {};
    return to_utf8string(object.at(name).as_string());
}

web::json::value textOrNull(const std::string& value)
{
    // Inverse of text(): an empty report field becomes null, so a grantee whose expires is "" is
    // written as "expires": null.
    return value.empty() ? web::json::value::null() : web::json::value::string(to_string_t(value));
}
} // namespace

std::vector<FileAccessReport::Grantee> FileAccessJson::grantees(const web::json::value& reply)
{
    std::vector<FileAccessReport::Grantee> out;
    for (const auto& o : reply.at(U("objects")).as_array()) {
        FileAccessReport::Grantee g;
        g.email = to_utf8string(o.at(U("email")).as_string());
        g.grantedOn = text(o, U("created"));
        g.expires = text(o, U("expires"));
        // True only when the field is present and a real boolean; a missing field, null or the
        // string "true" all give false.
        g.expired = o.has_field(U("expired")) && o.at(U("expired")).is_boolean() && o.at(U("expired")).as_bool();
        g.lastOpened = text(o, U("last_opened"));
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<FileAccessReport::Attempt> FileAccessJson::attempts(const web::json::value& reply, long long& total)
{
    std::vector<FileAccessReport::Attempt> out;
    for (const auto& o : reply.at(U("objects")).as_array())
        out.push_back({to_utf8string(o.at(U("email")).as_string()), text(o, U("time")), text(o, U("outcome"))});
    // `total` is set only after every object was read; when "meta" is missing the throw leaves
    // `total` unchanged and the parsed attempts are discarded.
    total = reply.at(U("meta")).at(U("total_count")).as_number().to_int64();
    return out;
}

web::json::value FileAccessJson::toJson(const FileAccessReport& report)
{
    const auto& grantees = report.grantees;
    const auto& log = report.log;
    // The arrays are pre-sized and filled by index, so the output keeps the report's order and the
    // log stays newest first.
    web::json::value grantList = web::json::value::array(grantees.size());
    for (std::size_t i = 0; i < grantees.size(); ++i) {
        const auto& g = grantees[i];
        web::json::value o = web::json::value::object();
        o[U("email")] = web::json::value::string(to_string_t(g.email));
        o[U("granted_on")] = textOrNull(g.grantedOn);
        o[U("expires")] = textOrNull(g.expires);
        o[U("expired")] = web::json::value::boolean(g.expired);
        o[U("last_opened")] = textOrNull(g.lastOpened);
        grantList[i] = o;
    }
    web::json::value logList = web::json::value::array(log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        web::json::value o = web::json::value::object();
        o[U("email")] = web::json::value::string(to_string_t(log[i].email));
        o[U("time")] = web::json::value::string(to_string_t(log[i].time));
        o[U("outcome")] = web::json::value::string(to_string_t(log[i].outcome));
        logList[i] = o;
    }
    web::json::value out = web::json::value::object();
    out[U("grantees")] = grantList;
    out[U("access_log")] = logList;
    // Can exceed the length of access_log when the server cut the log short.
    out[U("access_log_total")] = web::json::value::number(static_cast<int64_t>(report.logTotal));
    return out;
}
