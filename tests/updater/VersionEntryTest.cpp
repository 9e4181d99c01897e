/*
 * Tests two parts of the update check: VersionEntry::fromReply, which takes a parsed JSON reply
 * and a platform key and yields that platform's entry or nothing, and UpdateManifest, whose text
 * form must round-trip exactly and whose isNewer compares dotted version strings. The cases pin
 * how strict each side is. A reply entry with a missing, empty or non-string field gives no entry
 * at all, and any manifest text that differs by one byte from what toText writes is refused.
 */
#include "manifest/UpdateManifest.h"
#include "updater/VersionEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts to the JSON library's own string type first, because its parser takes utility::string_t
// rather than std::string.
web::json::value parse(const std::string& text)
{
    return web::json::value::parse(utility::conversions::to_string_t(text));
}

// The two platform entries hold different values, so each read shows that fromReply picks the
// entry by the platform key rather than taking the first one.
const std::string complete = R"({"status": "ok", "objects": {
    "windows": {"version": "1.2.0.4", "link": "VelmoraInstaller.exe", "sha256": "aa", "signature": "bb",
                "manifest": "mw", "manifest_signature": "sw"},
    "linux": {"version": "1.2.0.6", "link": "velmora-installer.run", "sha256": "cc", "signature": "dd",
              "manifest": "ml", "manifest_signature": "sl"}}})";

} // namespace

TEST(VersionEntry, ReadsThisPlatformsEntry)
{
    const auto forLinux = VersionEntry::fromReply(parse(complete), "linux");
    ASSERT_TRUE(forLinux);
    EXPECT_EQ(forLinux->version, "1.2.0.6");
    EXPECT_EQ(forLinux->link, "velmora-installer.run");
    EXPECT_EQ(forLinux->sha256, "cc");
    EXPECT_EQ(forLinux->signature, "dd");
    EXPECT_EQ(forLinux->manifest, "ml");
    EXPECT_EQ(forLinux->manifestSignature, "sl");
    const auto windows = VersionEntry::fromReply(parse(complete), "windows");
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->version, "1.2.0.4");
    EXPECT_EQ(windows->link, "VelmoraInstaller.exe");
}

TEST(VersionEntry, IncompleteRepliesGiveNoEntry)
{
    // In order: only another platform's entry; link missing, empty and not a string; version,
    // sha256 and signature each missing; manifest_signature without manifest and the reverse; an
    // entry that is not an object; objects as an array; no objects; and a top level that is an
    // array or a string.
    const char* const replies[] = {
        R"({"objects": {"windows": {"version": "1.2.0.4", "link": "a", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": 7, "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"link": "a", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "a", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "a", "sha256": "b"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "a", "sha256": "b", "signature": "c",
            "manifest_signature": "e"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "a", "sha256": "b", "signature": "c",
            "manifest": "d"}}})",
        R"({"objects": {"linux": "1.2.0.4"}})",
        R"({"objects": []})",
        R"({"status": "ok"})",
        R"([1, 2])",
        R"("text")",
    };
    // The reply is streamed into the failure message so that a failing case names itself.
    for (const char* reply : replies)
        EXPECT_FALSE(VersionEntry::fromReply(parse(reply), "linux")) << reply;
}

TEST(UpdateManifest, TextRoundTripsAndAnythingElseIsRefused)
{
    // A non-zero size makes toText write format 2 with a size line, while size 0 writes the
    // format-1 text checked at the end.
    const UpdateManifest manifest{"linux", "1.2.0.6", std::string(64, 'a'), 123456};
    const std::string text = manifest.toText();
    EXPECT_EQ(text,
              "velmora-update-manifest 2\nplatform linux\nversion 1.2.0.6\nsha256 " + std::string(64, 'a') +
                  "\nsize 123456\n");
    const auto back = UpdateManifest::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->platform, "linux");
    EXPECT_EQ(back->version, "1.2.0.6");
    EXPECT_EQ(back->sha256, std::string(64, 'a'));
    EXPECT_EQ(back->size, 123456u);
    const std::string sha = std::string(64, 'a');
    // Refused, in order: no final newline, an extra newline, a leading byte, a non-numeric version
    // part, a 63-character hash, an upper-case hash, an empty platform, fields out of order, the
    // format-1 text, and size lines of 0, a negative, a leading zero and a value past 64 bits.
    for (const std::string& bad :
         {text.substr(0, text.size() - 1), text + "\n", "x" + text, UpdateManifest{"linux", "1.2.x", sha, 1}.toText(),
          UpdateManifest{"linux", "1.2", std::string(63, 'a'), 1}.toText(),
          UpdateManifest{"linux", "1.2", std::string(64, 'A'), 1}.toText(), UpdateManifest{"", "1.2", sha, 1}.toText(),
          std::string("velmora-update-manifest 2\nversion 1\nplatform linux\nsha256 ") + sha + "\nsize 1\n",
          // Without a signed size (the older format), and with sizes that are not one.
          UpdateManifest{"linux", "1.2", sha, 0}.toText(),
          "velmora-update-manifest 2\nplatform linux\nversion 1.2\nsha256 " + sha + "\nsize 0\n",
          "velmora-update-manifest 2\nplatform linux\nversion 1.2\nsha256 " + sha + "\nsize -5\n",
          "velmora-update-manifest 2\nplatform linux\nversion 1.2\nsha256 " + sha + "\nsize 012\n",
          "velmora-update-manifest 2\nplatform linux\nversion 1.2\nsha256 " + sha + "\nsize 99999999999999999999\n"})
        EXPECT_FALSE(UpdateManifest::parse(bad)) << bad;
    // An entry published before sizes were signed keeps its older text (and signature).
    EXPECT_EQ(UpdateManifest({"linux", "1.2.0.6", sha, 0}).toText(),
              "velmora-update-manifest 1\nplatform linux\nversion 1.2.0.6\nsha256 " + sha + "\n");
}

TEST(UpdateManifest, OnlyAStrictlyNewerVersionCounts)
{
    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    // Parts compare as numbers, so 10 beats 9. Missing trailing parts count as zero, so 1.2 equals
    // 1.2.0.0. A leading zero or an invalid side gives false, and parts longer than 64 bits still
    // compare.
    for (const Case& c :
         {Case{"1.2.0.6", "1.2.0.5", true}, Case{"1.2.0.10", "1.2.0.9", true}, Case{"1.3", "1.2.9.9", true},
          Case{"2", "1.99.99", true}, Case{"1.2.0.5", "1.2.0.5", false}, Case{"1.2.0.4", "1.2.0.5", false},
          Case{"1.2", "1.2.0.0", false}, Case{"1.2.0.1", "1.2", true}, Case{"01.2", "1.2", false},
          Case{"1.2.0.9", "1.2.0.10", false}, Case{"99999999999999999999.1", "99999999999999999999.0", true},
          Case{"invalid_version", "1.2", false}, Case{"1.3", "invalid_version", false}, Case{"", "1.2", false}})
        EXPECT_EQ(UpdateManifest::isNewer(c.candidate, c.installed), c.newer) << c.candidate << " vs " << c.installed;
}
