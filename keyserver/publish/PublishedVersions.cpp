/*
 * Keeps the per-platform record of published installers in an INI file and turns it into the
 * "app/versions" reply. recordFile picks the file's path from the settings, load and save read and
 * replace it, and answer merges what load returns with the configured Windows defaults. Because
 * answer calls load on every request, a save by the publisher reaches a running server without a
 * restart. isPlatform and isPlainFileName are the checks the publisher runs before it writes
 * anything.
 */
#include "keyserver/publish/PublishedVersions.h"

#include "platform/Files.h"
#include "manifest/UpdateManifest.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <stdexcept>

namespace {
// The only platforms the record knows. load reads only these sections, answer always emits exactly
// these two, and isPlatform accepts only these names.
const char* const platforms[] = {"windows", "linux"};

// Builds one platform's JSON object. The optional members appear only when their field is
// non-empty. The manifest text is rebuilt from the entry's own fields rather than stored, so it
// must match byte for byte the text Publisher signed from the same platform, version, SHA-256 and
// size.
web::json::value entryJson(const std::string& platform, const PublishedVersions::Entry& e)
{
    web::json::value v = web::json::value::object();
    v["version"] = web::json::value::string(e.version);
    v["link"] = web::json::value::string(e.link);
    if (!e.sha256.empty())
        v["sha256"] = web::json::value::string(e.sha256);
    if (!e.signature.empty())
        v["signature"] = web::json::value::string(e.signature);
    if (!e.manifestSignature.empty()) {
        v["manifest"] = web::json::value::string(UpdateManifest{platform, e.version, e.sha256, e.size}.toText());
        v["manifest_signature"] = web::json::value::string(e.manifestSignature);
    }
    return v;
}
} // namespace

bool PublishedVersions::isPlatform(const std::string& name)
{
    for (const char* p : platforms)
        if (name == p)
            return true;
    return false;
}

// Example: a databaseFile of "/var/lib/ks/keys.db" gives "/var/lib/ks/published-versions.ini".
// With an empty databaseFile, a storageUrl set and a downloadDirectory of "/srv/dl/installers",
// the result is "/srv/dl/published-versions.ini".
std::string PublishedVersions::recordFile(const PublishSettings& config)
{
    // With PostgreSQL the record sits beside the download directory, which servers sharing
    // one database share as well.
    if (config.databaseFile.empty() && !config.storageUrl.empty() && !config.downloadDirectory.empty())
        return (boost::filesystem::path(config.downloadDirectory).parent_path() / "published-versions.ini").string();
    // An empty or in-memory SQLite database has no directory to sit beside, so "" is returned.
    // Publisher refuses on "", and load treats it as no record.
    if (config.databaseFile.empty() || config.databaseFile == ":memory:")
        return {};
    return (boost::filesystem::path(config.databaseFile).parent_path() / "published-versions.ini").string();
}

// A missing path yields an empty map rather than an error. Sections other than "windows" and
// "linux" are ignored, and a missing key within a section becomes "" (or 0 for size).
std::map<std::string, PublishedVersions::Entry> PublishedVersions::load(const std::string& path)
{
    std::map<std::string, Entry> entries;
    if (path.empty() || !boost::filesystem::exists(path))
        return entries;
    namespace pt = boost::property_tree;
    pt::ptree tree;
    try {
        pt::read_ini(path, tree);
    } catch (const pt::ini_parser_error& e) {
        // Only INI syntax errors are rewrapped here. answer catches any std::exception anyway, and
        // Publisher lets the error stop the publication.
        throw std::runtime_error("cannot read " + path + ": " + e.message());
    }
    for (const char* platform : platforms) {
        const auto section = tree.get_child_optional(platform);
        if (!section)
            continue;
        Entry e;
        e.version = section->get<std::string>("version", "");
        e.link = section->get<std::string>("link", "");
        e.sha256 = section->get<std::string>("sha256", "");
        e.signature = section->get<std::string>("signature", "");
        e.manifestSignature = section->get<std::string>("manifest_signature", "");
        e.size = section->get<std::uint64_t>("size", 0);
        entries[platform] = e;
    }
    return entries;
}

// Writes the keys that load reads. manifest_signature and size are left out when they are empty or
// zero, which load turns back into the same defaults, so an entry survives a save and load round
// trip unchanged. Sections follow the map's key order, which puts "linux" before "windows".
void PublishedVersions::save(const std::string& path, const std::map<std::string, Entry>& entries)
{
    std::string text = "# Installers published with \"velmora-keyserver publish\".\n";
    for (const auto& [platform, e] : entries) {
        text += "\n[" + platform + "]\n";
        text += "version = " + e.version + "\n";
        text += "link = " + e.link + "\n";
        text += "sha256 = " + e.sha256 + "\n";
        text += "signature = " + e.signature + "\n";
        if (!e.manifestSignature.empty())
            text += "manifest_signature = " + e.manifestSignature + "\n";
        if (e.size > 0)
            text += "size = " + std::to_string(e.size) + "\n";
    }
    // Replaced as a whole: a request served meanwhile reads the old record or the new one.
    if (!platform::writeFileAtomically(path, text, false))
        throw std::runtime_error("cannot replace " + path);
}

// The configured Windows values, or "invalid_version" for Linux, are used only when the record has
// no section for that platform. A section that is present wins even if its fields are empty.
web::json::value PublishedVersions::answer(const PublishSettings& config)
{
    std::map<std::string, Entry> published;
    try {
        published = load(recordFile(config));
    } catch (const std::exception&) {
        // A damaged record advertises nothing new; clients then keep their version.
    }
    web::json::value objects = web::json::value::object();
    for (const char* platform : platforms) {
        Entry e;
        const auto found = published.find(platform);
        if (found != published.end())
            e = found->second;
        else if (std::string(platform) == "windows")
            e = Entry{config.windowsVersion, config.windowsLink, {}, {}, {}};
        else
            e = Entry{"invalid_version", "", {}, {}, {}};
        objects[platform] = entryJson(platform, e);
    }
    web::json::value reply = web::json::value::object();
    reply["objects"] = objects;
    return reply;
}

// The leading-dot rule refuses "." and "..", and together with the character set it leaves no "/"
// or "\" in a name. The 255 cap is a common file-name length limit. The cast to unsigned char
// keeps std::isalnum defined for bytes above 127.
bool PublishedVersions::isPlainFileName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name[0] == '.')
        return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}
