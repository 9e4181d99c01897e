#pragma once

#include "keyserver/publish/PublishSettings.h"

#include <cpprest/json.h>

#include <cstdint>
#include <map>
#include <string>

// The installers published with "velmora-keyserver publish": per platform ("linux",
// "windows") the version, the installer's file name on the download host, its SHA-256
// (lower-case hex), the publisher's Ed25519 signature over its bytes and the one over its
// update manifest (Base64; the manifest itself follows from platform, version and SHA-256).
//
// The record is an INI file next to the server's database, one section per platform. It
// is read on every version request, so a publication reaches a running server at once.
class PublishedVersions {
public:
    struct Entry {
        std::string version;
        std::string link;
        std::string sha256;
        std::string signature;
        std::string manifestSignature;
        // The installer's size in bytes, signed in the manifest; 0 for an entry published
        // before sizes were signed (its manifest stays in the older format it was signed in).
        std::uint64_t size = 0;
    };

    static bool isPlatform(const std::string& name);
    // A name the download host serves: letters, digits, ".", "-" and "_", not starting with a
    // dot; so a published link can name no file outside the installers' directory.
    static bool isPlainFileName(const std::string& name);

    // The record file of this server; "" for a database held in memory (no record).
    static std::string recordFile(const PublishSettings& config);

    // Entries of the record file; none when it is absent. Throws std::runtime_error when the
    // file exists but cannot be parsed.
    static std::map<std::string, Entry> load(const std::string& path);
    // Replaces the record file atomically (temporary file, then rename). Throws
    // std::runtime_error on failure.
    static void save(const std::string& path, const std::map<std::string, Entry>& entries);

    // The "app/versions" answer: {"objects": {"windows": {...}, "linux": {...}}}. A published
    // entry wins, with its "manifest" text and "manifest_signature" when it was signed so; otherwise Windows has the
    // configured version and link, and Linux "invalid_version" with an empty link. An unreadable record counts as no
    // record.
    static web::json::value answer(const PublishSettings& config);
};
