/*
 * Picks this build's member of the version list at compile time and turns the server's JSON reply
 * into a VersionEntry. fromReply() descends into "objects" and then into the platform's object,
 * reads six members through one lambda, and returns nullopt unless all six are non-empty strings.
 * The size field is not read here and keeps its default 0.
 */
#include "updater/VersionEntry.h"

#include <cpprest/asyncrt_utils.h>

const char* VersionEntry::platformName()
{
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

std::optional<VersionEntry> VersionEntry::fromReply(const web::json::value& reply, const std::string& platform)
{
    using utility::conversions::to_string_t;
    using utility::conversions::to_utf8string;
    if (!reply.is_object() || !reply.has_object_field(to_string_t("objects")))
        return std::nullopt;
    const auto& objects = reply.at(to_string_t("objects"));
    if (!objects.has_object_field(to_string_t(platform)))
        return std::nullopt;
    const auto& entry = objects.at(to_string_t(platform));
    // has_string_field rejects a member of any other JSON type; to_string_t converts the key to
    // the library's string type, which is wide on Windows.
    const auto member = [&entry](const char* name) -> std::optional<std::string> {
        if (!entry.has_string_field(to_string_t(name)))
            return std::nullopt;
        std::string text = to_utf8string(entry.at(to_string_t(name)).as_string());
        if (text.empty())
            return std::nullopt;
        return text;
    };
    const auto version = member("version");
    const auto link = member("link");
    const auto sha256 = member("sha256");
    const auto signature = member("signature");
    const auto manifest = member("manifest");
    const auto manifestSignature = member("manifest_signature");
    if (!version || !link || !sha256 || !signature || !manifest || !manifestSignature)
        return std::nullopt;
    return VersionEntry{*version, *link, *sha256, *signature, *manifest, *manifestSignature};
}
