/*
 * Tests readFile, fileExists and writeFileAtomically from the platform layer in a fresh temporary
 * directory. The atomic write must replace content completely and leave no temporary file beside
 * the target. It must apply 0600 or 0644 according to its flag, and on failure return false
 * without disturbing what was there.
 */
#include "platform/Files.h"

#include "tests/platform/FileSystemProbe.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

namespace {

} // namespace

TEST(Files, ReadFileReturnsBytesExactly)
{
    TemporaryDirectory dir;
    // The explicit length of 6 keeps the NUL; CR LF and 0xff must come back unchanged.
    const std::string bytes("a\0b\r\n\xff", 6);
    ASSERT_TRUE(platform::writeFileAtomically(dir.file("f"), bytes, false));
    EXPECT_EQ(platform::readFile(dir.file("f")), bytes);
    ASSERT_TRUE(platform::writeFileAtomically(dir.file("empty"), "", false));
    EXPECT_EQ(platform::readFile(dir.file("empty")), std::string());
}

TEST(Files, ReadFileOfMissingFileOrDirectoryIsNothing)
{
    TemporaryDirectory dir;
    EXPECT_FALSE(platform::readFile(dir.file("missing")));
    // A directory is not readable as a file, though fileExists reports it as present.
    EXPECT_FALSE(platform::readFile(dir.path()));
    EXPECT_FALSE(platform::fileExists(dir.file("missing")));
    EXPECT_TRUE(platform::fileExists(dir.path()));
}

TEST(Files, AtomicWriteReplacesContentAndLeavesNoTemporaryFile)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("settings.dat");
    // Writing a shorter second content shows that no tail of the old content is left behind.
    ASSERT_TRUE(platform::writeFileAtomically(path, "a much longer first content", false));
    ASSERT_TRUE(platform::writeFileAtomically(path, "short", false));
    EXPECT_EQ(platform::readFile(path), std::string("short"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.dat"});
}

TEST(Files, AtomicWriteSetsTheRequestedMode)
{
    TemporaryDirectory dir;
    // The flag true asks for owner-only permissions.
    ASSERT_TRUE(platform::writeFileAtomically(dir.file("private"), "x", true));
    ASSERT_TRUE(platform::writeFileAtomically(dir.file("shared"), "x", false));
    EXPECT_EQ(modeOf(dir.file("private")), 0600u);
    EXPECT_EQ(modeOf(dir.file("shared")), 0644u);
}

TEST(Files, FailedAtomicWriteReportsFalseAndKeepsTheOldFile)
{
    TemporaryDirectory dir;
    EXPECT_FALSE(platform::writeFileAtomically(dir.file("no-such-dir/file"), "x", false));
    // A path ending in a slash names no file and must fail.
    EXPECT_FALSE(platform::writeFileAtomically(dir.path() + "/", "x", false));

    // The target is a directory: rename fails, the directory and its content stay.
    const std::string target = dir.file("target");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(platform::writeFileAtomically(target + "/inner", "keep", false));
    // Replacing a directory fails; the listing afterwards shows no temporary file was left in the
    // parent.
    EXPECT_FALSE(platform::writeFileAtomically(target, "x", false));
    EXPECT_EQ(platform::readFile(target + "/inner"), std::string("keep"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}
