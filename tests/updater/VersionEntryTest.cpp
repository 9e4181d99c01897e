#include "updater/VersionEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

web::json::value parse(const std::string& text)
{
    return web::json::value::parse(utility::conversions::to_string_t(text));
}

const std::string complete = R"({"status": "ok", "objects": {
    "windows": {"version": "1.2.0.4", "link": "VelmoraInstaller.exe", "sha256": "aa", "signature": "bb"},
    "linux": {"version": "1.2.0.6", "link": "velmora-installer.run", "sha256": "cc", "signature": "dd"}}})";

} // namespace

TEST(VersionEntry, ReadsThisPlatformsEntry)
{
    const auto forLinux = VersionEntry::fromReply(parse(complete), "linux");
    ASSERT_TRUE(forLinux);
    EXPECT_EQ(forLinux->version, "1.2.0.6");
    EXPECT_EQ(forLinux->link, "velmora-installer.run");
    EXPECT_EQ(forLinux->sha256, "cc");
    EXPECT_EQ(forLinux->signature, "dd");
    const auto windows = VersionEntry::fromReply(parse(complete), "windows");
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->version, "1.2.0.4");
    EXPECT_EQ(windows->link, "VelmoraInstaller.exe");
}

TEST(VersionEntry, IncompleteRepliesGiveNoEntry)
{
    const char* const replies[] = {
        R"({"objects": {"windows": {"version": "1.2.0.4", "link": "a", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": 7, "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"link": "a", "sha256": "b", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "a", "signature": "c"}}})",
        R"({"objects": {"linux": {"version": "1.2.0.4", "link": "a", "sha256": "b"}}})",
        R"({"objects": {"linux": "1.2.0.4"}})",
        R"({"objects": []})",
        R"({"status": "ok"})",
        R"([1, 2])",
        R"("text")",
    };
    for (const char* reply : replies)
        EXPECT_FALSE(VersionEntry::fromReply(parse(reply), "linux")) << reply;
}
