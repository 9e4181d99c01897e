/*
 * Exercises platform::protectData and unprotectData, which seal a string into a blob under a
 * per-account key file and open it again. Each test builds a PrivateUserEnvironment first, so the
 * key is created and read under that environment's configuration folder rather than the real
 * account's. The tests check the fixed blob layout and size, and that tampering and truncation are
 * detected. They also check the key file's location and permissions, failure when the key is
 * damaged or its folder is unusable, and that processes racing to create the key all end up with
 * the same one.
 */
#include "platform/DataProtection.h"

#include "tests/support/PrivateUserEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Bytes a blob carries beyond its plain text, as RoundTrip checks; the leading 1 matches the 0x01
// first byte. For example "x" becomes a 30-byte blob.
constexpr size_t kOverhead = 1 + 12 + 16;

// Permission bits including setuid, setgid and sticky; 0 for a missing path, so a missing key or
// folder fails the mode expectations.
mode_t modeOf(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string keyPath(const PrivateUserEnvironment& user)
{
    return user.dir().file("config") + "/velmora/dataprotection.key";
}

} // namespace

TEST(DataProtection, RoundTrip)
{
    PrivateUserEnvironment user;
    // The 12-byte length keeps the embedded NULs that a plain literal would cut off; the last case
    // is 1 MiB to cover large input.
    const std::string cases[] = {
        "",
        "x",
        "[users]\ncount = 1\nuser1=a@b.c\npassword1=hunter2-\xc3\xbc",
        std::string("\0\1\2\xff binary\0", 12),
        std::string(1 << 20, 'z'),
    };
    for (const auto& plain : cases) {
        // Labels failures with the case's size, since binary cases print poorly.
        SCOPED_TRACE(plain.size());
        const auto blob = platform::protectData(plain);
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->size(), plain.size() + kOverhead);
        EXPECT_EQ(static_cast<unsigned char>((*blob)[0]), 0x01);
        EXPECT_EQ(platform::unprotectData(*blob), plain);
    }
}

TEST(DataProtection, SameInputGivesDifferentBlobsAndHidesThePlainText)
{
    PrivateUserEnvironment user;
    const std::string plain = "password=correct horse battery staple";
    const auto a = platform::protectData(plain);
    const auto b = platform::protectData(plain);
    ASSERT_TRUE(a && b);
    // Equal inputs give different blobs, so each call mixes in fresh randomness.
    EXPECT_NE(*a, *b);
    // The passphrase must not appear in clear anywhere in the blob.
    EXPECT_EQ(a->find("correct horse"), std::string::npos);
}

TEST(DataProtection, EveryFlippedByteIsDetected)
{
    PrivateUserEnvironment user;
    const auto blob = platform::protectData("short secret");
    ASSERT_TRUE(blob);
    // Each position gets its lowest bit, highest bit and all bits flipped; the 12-byte secret
    // yields a 41-byte blob and so 123 tampered blobs, none of which may open, the first byte
    // included.
    for (size_t i = 0; i < blob->size(); ++i) {
        for (unsigned char mask : {0x01, 0x80, 0xff}) {
            std::string tampered = *blob;
            tampered[i] = static_cast<char>(tampered[i] ^ mask);
            EXPECT_FALSE(platform::unprotectData(tampered)) << "byte " << i << " mask " << int(mask);
        }
    }
}

TEST(DataProtection, TruncatedOrExtendedBlobIsRejected)
{
    PrivateUserEnvironment user;
    const auto blob = platform::protectData("short secret");
    ASSERT_TRUE(blob);
    // Every prefix, from empty up to one byte short, must be refused, as must one extra trailing
    // byte.
    for (size_t length = 0; length < blob->size(); ++length)
        EXPECT_FALSE(platform::unprotectData(blob->substr(0, length))) << "length " << length;
    EXPECT_FALSE(platform::unprotectData(*blob + "x"));
}

TEST(DataProtection, BlobMadeUnderAnotherKeyIsRejected)
{
    PrivateUserEnvironment first;
    const auto blob = platform::protectData("secret");
    ASSERT_TRUE(blob);
    {
        PrivateUserEnvironment other;
        // Inside the second environment its own key is used, so the first blob no longer opens
        // while new sealing still works.
        EXPECT_FALSE(platform::unprotectData(*blob));
        EXPECT_TRUE(platform::protectData("works with its own key"));
    }
    // Once other leaves scope the first environment's key applies again.
    EXPECT_EQ(platform::unprotectData(*blob), std::string("secret"));
}

TEST(DataProtection, KeyIsPrivateAndBelongsToTheAccountNotVelmoraHome)
{
    PrivateUserEnvironment user;
    // VELMORA_HOME must not move the key: it stays under the configuration folder, and the
    // portable folder is never even created, as the final stat shows.
    user.environment().set("VELMORA_HOME", user.dir().file("portable"));
    ASSERT_TRUE(platform::protectData("x"));
    EXPECT_EQ(modeOf(user.dir().file("config") + "/velmora"), 0700u);
    EXPECT_EQ(modeOf(keyPath(user)), 0600u);
    struct stat st { };
    ASSERT_EQ(stat(keyPath(user).c_str(), &st), 0);
    // The key file holds exactly 32 bytes.
    EXPECT_EQ(st.st_size, 32);
    EXPECT_NE(stat(user.dir().file("portable").c_str(), &st), 0);

    // Without XDG_CONFIG_HOME the key lives under ~/.config.
    user.environment().unset("XDG_CONFIG_HOME");
    ASSERT_TRUE(platform::protectData("x"));
    EXPECT_EQ(modeOf(user.dir().file("home") + "/.config/velmora/dataprotection.key"), 0600u);
}

TEST(DataProtection, DamagedOrUnreachableKeyMakesProtectionFail)
{
    PrivateUserEnvironment user;
    const auto blob = platform::protectData("secret");
    ASSERT_TRUE(blob);
    {
        // Overwrites the key with one of the wrong size; the checks below show it is neither
        // accepted nor silently replaced, since the old blob stays unopenable.
        std::ofstream(keyPath(user), std::ios::trunc) << "too short";
    }
    EXPECT_FALSE(platform::protectData("secret"));
    EXPECT_FALSE(platform::unprotectData(*blob));

    // A configuration "directory" that is a file.
    const std::string notADir = user.dir().file("plainfile");
    std::ofstream(notADir) << "x";
    // Points the configuration folder at a regular file, so the key folder cannot be made.
    user.environment().set("XDG_CONFIG_HOME", notADir);
    EXPECT_FALSE(platform::protectData("secret"));
}

TEST(DataProtection, ConcurrentFirstUsesAgreeOnOneKey)
{
    PrivateUserEnvironment user;
    // No key exists before the fork, so all eight children race to create it on first use.
    const int writers = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status and a blob file; _exit skips the exit handlers
        // inherited from the parent's test framework.
        if (pid == 0) {
            const auto blob = platform::protectData("message " + std::to_string(i));
            bool ok = blob.has_value();
            if (ok) {
                std::ofstream out(user.dir().file("blob" + std::to_string(i)), std::ios::binary);
                out << *blob;
                ok = bool(out);
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent opens every child's blob with the key now on disk; a child that had used a key of
    // its own would fail here.
    for (int i = 0; i < writers; ++i) {
        std::ifstream in(user.dir().file("blob" + std::to_string(i)), std::ios::binary);
        const std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(platform::unprotectData(blob), "message " + std::to_string(i));
    }
}
