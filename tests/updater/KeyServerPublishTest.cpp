// "velmora-keyserver publish": what it records and serves, and what it refuses.
#include "keyserver/KeyServerConfig.h"
#include "keyserver/publish/Publisher.h"
#include "keyserver/publish/PublishedVersions.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestStorage.h"
#include "updater/InstallerCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Private key the publisher signs with; its public half, read from devPublicKeyFile, is the one
// the client check accepts.
const std::string devKey = std::string(VELMORA_SOURCE_DIR) + "/packaging/dev-keys/update-signing-dev.pem";
const std::string devPublicKeyFile = std::string(VELMORA_SOURCE_DIR) + "/packaging/dev-keys/update-signing-dev.pub.hex";
// A second private key: publishing with it succeeds, but its signatures differ from those of the
// development key.
const std::string otherKey = std::string(VELMORA_TEST_DATA_DIR) + "/updater/other-signing-key.pem";
// The development public key in PEM form, passed below as a signing key to show that a public key
// is refused.
const std::string devPublicPem = std::string(VELMORA_SOURCE_DIR) + "/packaging/dev-keys/update-signing-dev.pub.pem";

// Uses at() rather than operator[], so a missing field throws and fails the test instead of
// comparing as an empty string.
std::string field(const web::json::value& entry, const char* name)
{
    return entry.at(name).as_string();
}

class KeyServerPublishTest : public ::testing::Test {
protected:
    // Each test gets its own scratch directory, so records and installers from one test never
    // reach another.
    void SetUp() override
    {
        dir = scratch.path() + "/";
        // On PostgreSQL there is no database file: the record of published versions sits
        // beside the download directory instead.
        if (TestStorage::postgres())
            config.storageUrl = TestStorage::freshUrl({});
        else
            config.databaseFile = dir + "keyserver.db";
        // Published installers are copied here under the upload's file name, e.g.
        // upload/velmora-installer.run becomes installers/velmora-installer.run.
        config.downloadDirectory = dir + "installers";
        // The configured Windows entry is what the reply shows for Windows as long as nothing has
        // been published for it.
        config.windowsVersion = "1.2.0.3";
        config.windowsLink = "VelmoraInstaller.exe";
        fs::create_directories(dir + "upload");
    }

    // Writes `bytes` into the upload directory and returns the path; the file name chosen here is
    // the name the installer is served under.
    std::string upload(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir + "upload/" + name;
        writeFile(path, bytes);
        return path;
    }

    TemporaryDirectory scratch{"velmora-publish"};
    std::string dir;
    KeyServerConfig config;
};

} // namespace

TEST_F(KeyServerPublishTest, PublishedInstallerIsServedWithDigestAndVerifiableSignature)
{
    const std::string bytes = "#!/bin/sh\necho 1.2.0.6\n";
    const auto entry = Publisher::publish(config, {"linux", "1.2.0.6", upload("velmora-installer.run", bytes), devKey});
    EXPECT_EQ(readFile(dir + "installers/velmora-installer.run"), bytes);
    EXPECT_EQ(entry.size, bytes.size());

    const auto reply = PublishedVersions::answer(config);
    const auto& forLinux = reply.at("objects").at("linux");
    EXPECT_EQ(field(forLinux, "version"), "1.2.0.6");
    EXPECT_EQ(field(forLinux, "link"), "velmora-installer.run");
    EXPECT_EQ(field(forLinux, "sha256"), entry.sha256);
    EXPECT_EQ(field(forLinux, "signature"), entry.signature);
    // The client's check accepts it with the development public key, and only with it.
    std::string publicKey = readFile(devPublicKeyFile);
    // Strips the trailing line break and blanks of the hex file, leaving only the key characters.
    publicKey.erase(publicKey.find_last_not_of("\r\n ") + 1);
    EXPECT_EQ(InstallerCheck(publicKey).check(bytes, entry.sha256, entry.signature), InstallerCheck::Result::Valid);
    // A 64-character key that is not the development key: the digest still matches, so only the
    // signature check can fail.
    EXPECT_EQ(InstallerCheck(std::string(64, 'a')).check(bytes, entry.sha256, entry.signature),
              InstallerCheck::Result::BadSignature);

    // The signed manifest binds platform, version and digest; the download site serves it.
    const std::string manifest = field(forLinux, "manifest");
    // Worked case: the installer above is 10 + 13 = 23 bytes, so the manifest ends in "size 23\n".
    EXPECT_EQ(manifest,
              "velmora-update-manifest 2\nplatform linux\nversion 1.2.0.6\nsha256 " + entry.sha256 + "\nsize " +
                  std::to_string(entry.size) + "\n");
    EXPECT_EQ(field(forLinux, "manifest_signature"), entry.manifestSignature);
    EXPECT_TRUE(InstallerCheck(publicKey).verifies(manifest, entry.manifestSignature));
    // The installer signature covers the installer bytes, not the manifest text, so it must not
    // verify the manifest.
    EXPECT_FALSE(InstallerCheck(publicKey).verifies(manifest, entry.signature));
    // The served manifest file is the signed text followed by one "signature" line.
    EXPECT_EQ(readFile(dir + "installers/velmora-installer.run.manifest"),
              manifest + "signature " + entry.manifestSignature + "\n");

    // Windows keeps the configured entry.
    const auto& windows = reply.at("objects").at("windows");
    EXPECT_EQ(field(windows, "version"), "1.2.0.3");
    EXPECT_EQ(field(windows, "link"), "VelmoraInstaller.exe");
    // Only published entries carry a signature; the configured Windows fallback has none.
    EXPECT_FALSE(windows.has_field("signature"));
}

TEST_F(KeyServerPublishTest, RepublishingReplacesOnlyThatPlatform)
{
    Publisher::publish(config, {"windows", "1.2.0.7", upload("VelmoraInstaller.exe", "MZ old"), devKey});
    Publisher::publish(config, {"linux", "1.2.0.6", upload("velmora-installer.run", "old"), devKey});
    // Republishing Linux with another key is accepted and replaces version, signature and
    // installer bytes, while the Windows entry published before stays as it was.
    const auto second =
        Publisher::publish(config, {"linux", "1.2.0.8", upload("velmora-installer.run", "new"), otherKey});

    const auto reply = PublishedVersions::answer(config);
    EXPECT_EQ(field(reply.at("objects").at("linux"), "version"), "1.2.0.8");
    EXPECT_EQ(field(reply.at("objects").at("linux"), "signature"), second.signature);
    EXPECT_EQ(field(reply.at("objects").at("windows"), "version"), "1.2.0.7");
    EXPECT_EQ(readFile(dir + "installers/velmora-installer.run"), "new");
    EXPECT_EQ(readFile(dir + "installers/VelmoraInstaller.exe"), "MZ old");
    // No temporary files are left on the download host: each installer and its manifest.
    std::set<std::string> files;
    // Lists the download directory so that any left-over temporary or partial file makes the set
    // comparison fail.
    for (const auto& entry : fs::directory_iterator(dir + "installers"))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files,
              (std::set<std::string>{"VelmoraInstaller.exe", "VelmoraInstaller.exe.manifest", "velmora-installer.run",
                                     "velmora-installer.run.manifest"}));
}

TEST_F(KeyServerPublishTest, BadRequestsChangeNothing)
{
    const std::string installer = upload("velmora-installer.run", "#!/bin/sh\n");
    // Same bytes as `installer`, but the file name contains a blank, which the publisher must
    // refuse.
    const std::string badName = upload("velmora installer.run", "#!/bin/sh\n");
    const std::string garbageKey = upload("garbage.pem", "not a key");
    Publisher::publish(config, {"windows", "1.2.0.7", upload("VelmoraInstaller.exe", "MZ"), devKey});
    // The record as it stands after one good publication; every bad request below must leave it
    // byte for byte unchanged.
    const std::string recordBefore = readFile(PublishedVersions::recordFile(config));

    struct Case {
        const char* name;
        Publisher::Request request;
    };
    // Every case differs from a valid Linux request in one point only, so each one throws for its
    // own reason.
    const Case invalid[] = {
        {"unknown platform", {"macos", "1.2.0.6", installer, devKey}},
        {"empty version", {"linux", "", installer, devKey}},
        {"version with letters", {"linux", "v1.2", installer, devKey}},
        {"version with empty part", {"linux", "1..2", installer, devKey}},
        {"version ending in a dot", {"linux", "1.2.", installer, devKey}},
        {"version with a line break", {"linux", "1.2\nsha256 = 00", installer, devKey}},
        {"file name with a blank", {"linux", "1.2.0.6", badName, devKey}},
        {"public key instead of private", {"linux", "1.2.0.6", installer, devPublicPem}},
        {"not a key", {"linux", "1.2.0.6", installer, garbageKey}},
        {"name of the other platform's installer",
         {"linux", "1.2.0.6", upload("VelmoraInstaller.exe", "#!/bin/sh\n"), devKey}},
    };
    // Malformed requests throw std::invalid_argument; the two below name files that do not exist
    // and throw std::runtime_error instead.
    for (const auto& c : invalid)
        EXPECT_THROW(Publisher::publish(config, c.request), std::invalid_argument) << c.name;
    EXPECT_THROW(Publisher::publish(config, {"linux", "1.2.0.6", dir + "upload/missing.run", devKey}),
                 std::runtime_error);
    EXPECT_THROW(Publisher::publish(config, {"linux", "1.2.0.6", installer, dir + "missing.pem"}), std::runtime_error);

    EXPECT_EQ(readFile(PublishedVersions::recordFile(config)), recordBefore);
    // No Linux installer reaches the download directory, not even from the case that names the
    // Windows installer's file.
    EXPECT_FALSE(fs::exists(dir + "installers/velmora-installer.run"));
    // The case uploading "VelmoraInstaller.exe" for Linux would otherwise have overwritten the
    // Windows installer, which still holds "MZ".
    EXPECT_EQ(readFile(dir + "installers/VelmoraInstaller.exe"), "MZ");
}

TEST_F(KeyServerPublishTest, WithoutARecordTheConfigurationAnswers)
{
    struct Case {
        const char* name;
        std::string record; // empty: no record file
    };
    const Case cases[] = {
        {"no record", ""},
        {"damaged record", "[linux\nversion = 9\n"},
    };
    for (const auto& c : cases) {
        // The first case writes nothing and relies on the fresh scratch directory having no record
        // yet.
        if (!c.record.empty())
            writeFile(PublishedVersions::recordFile(config), c.record);
        const auto reply = PublishedVersions::answer(config);
        EXPECT_EQ(field(reply.at("objects").at("windows"), "version"), "1.2.0.3") << c.name;
        // Linux has no configured entry, so without a readable record it is reported as
        // "invalid_version".
        EXPECT_EQ(field(reply.at("objects").at("linux"), "version"), "invalid_version") << c.name;
    }
    // A damaged record stops a publication before the installer is copied.
    EXPECT_THROW(Publisher::publish(config, {"linux", "1.2.0.6", upload("velmora-installer.run", "x"), devKey}),
                 std::runtime_error);
    // The damaged record was written by the loop's last case and is still in place here.
    EXPECT_FALSE(fs::exists(dir + "installers/velmora-installer.run"));

    KeyServerConfig inMemory = config;
    // With an in-memory database there is no directory to keep a record beside, so recordFile is
    // empty and publishing is refused as invalid.
    inMemory.databaseFile = ":memory:";
    inMemory.storageUrl.clear();
    EXPECT_EQ(PublishedVersions::recordFile(inMemory), "");
    EXPECT_THROW(Publisher::publish(inMemory, {"linux", "1.2.0.6", upload("velmora-installer.run", "x"), devKey}),
                 std::invalid_argument);
}
