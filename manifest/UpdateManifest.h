#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the publisher's update signature covers: which platform an installer is for, which
// version it installs, the SHA-256 of its bytes and their number. The text form is exactly
//
//   velmora-update-manifest 2
//   platform linux
//   version 1.2.0.5
//   sha256 <64 lower-case hex digits>
//   size <decimal number of bytes>
//
// (each line ended by "\n", nothing else). Entries published before the size was signed keep
// their format-1 text (the first four lines, "velmora-update-manifest 1") and signature; the
// client takes only format 2, so that no download can be larger than what was signed. "velmora-keyserver publish" signs
// it with the update key (Ed25519) and the client verifies that signature with its compiled-in key, so whoever answers
// the version check can neither offer an older version nor another platform's installer under a valid signature.
struct UpdateManifest {
    std::string platform;
    std::string version;
    std::string sha256;
    // The installer's size in bytes; 0 for an entry published before the size was signed.
    std::uint64_t size = 0;

    // Format 2 with the size; format 1 for an entry without one.
    std::string toText() const;
    // The manifest of exactly this format-2 text (a size above 0); nothing for any other text.
    static std::optional<UpdateManifest> parse(const std::string& text);

    // Digits separated by single dots ("1.2.0.5").
    static bool isVersionText(const std::string& text);
    // True when `candidate` is a strictly newer version than `installed`, comparing the
    // numbers one by one (missing trailing numbers count as 0). False when either is not a
    // version text.
    static bool isNewer(const std::string& candidate, const std::string& installed);
};
