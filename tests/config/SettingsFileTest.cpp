/*
 * Checks saving and loading the two delete-after flags through a file on disk: saveSettingsFile
 * writes the serialized Settings text as the whole file, and loadSettingsFile reads it back into
 * an existing Settings and reports success as a bool. Each test works in its own
 * TemporaryDirectory, so no file carries over from one test to the next.
 */
#include "config/SettingsFile.h"

#include "config/Settings.h"
#include "platform/Files.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

void writeBytes(const std::string& path, const std::string& bytes)
{
    // Binary mode with truncation writes exactly the given bytes, embedded NULs included, and
    // drops any earlier content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

TEST(SettingsFile, DefaultsSaveAsThe51ByteTextAndLoadBackUnchanged)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("settings.dat");
    Settings defaults;
    ASSERT_TRUE(saveSettingsFile(defaults, path));
    EXPECT_EQ(platform::readFile(path), std::string(R"({"deleteAfterEncrypt":"0","deleteAfterDecrypt":"0"})"));

    Settings loaded;
    ASSERT_TRUE(loadSettingsFile(loaded, path));
    EXPECT_FALSE(loaded.DeleteAfterEncrypt());
    EXPECT_FALSE(loaded.DeleteAfterDecrypt());
}

TEST(SettingsFile, SavedFlagsSurviveARestart)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("settings.dat");
    // The earlier content is longer than the 51 bytes saved next, so the check below fails unless
    // the save truncates the file.
    writeBytes(path, "an older, much longer content that must disappear completely");
    Settings s;
    // Any nonzero value sets the flag, and it is still saved as "1", not "2".
    s.SetDeleteAfterEncrypt(2);
    ASSERT_TRUE(saveSettingsFile(s, path));
    EXPECT_EQ(platform::readFile(path), std::string(R"({"deleteAfterEncrypt":"1","deleteAfterDecrypt":"0"})"));

    Settings next;
    ASSERT_TRUE(loadSettingsFile(next, path));
    EXPECT_TRUE(next.DeleteAfterEncrypt());
    EXPECT_FALSE(next.DeleteAfterDecrypt());
}

TEST(SettingsFile, MissingOrUnreadableFileLeavesTheFlags)
{
    TemporaryDirectory dir;
    Settings s;
    s.SetDeleteAfterDecrypt(2);
    EXPECT_FALSE(loadSettingsFile(s, dir.file("missing.dat")));
    // Naming the directory itself makes the read fail, which must also report false.
    EXPECT_FALSE(loadSettingsFile(s, dir.path())); // a directory
    // Neither failed load touched the flags, so they are still false and true as set above.
    EXPECT_FALSE(s.DeleteAfterEncrypt());
    EXPECT_TRUE(s.DeleteAfterDecrypt());
}

TEST(SettingsFile, TextEndsAtTheFirstNulByte)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("settings.dat");
    // The explicit length 51 keeps the embedded NUL and the text after it; the loader stops at
    // that NUL, so the decrypt key behind it is never seen and that flag stays false.
    writeBytes(path, std::string("{\"deleteAfterEncrypt\":\"1\"\0,\"deleteAfterDecrypt\":\"1\"}", 51));
    Settings s;
    ASSERT_TRUE(loadSettingsFile(s, path));
    EXPECT_TRUE(s.DeleteAfterEncrypt());
    EXPECT_FALSE(s.DeleteAfterDecrypt());
}

TEST(SettingsFile, FailedSaveReportsFalseAndKeepsThePreviousFile)
{
    TemporaryDirectory dir;
    EXPECT_FALSE(saveSettingsFile(Settings(), dir.file("no-such-dir/settings.dat")));

    // settings.dat is a directory: the save fails and nothing else appears.
    const std::string path = dir.file("settings.dat");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // With a directory in the way, the save must fail without removing or replacing it, as the
    // stat check below confirms.
    EXPECT_FALSE(saveSettingsFile(Settings(), path));
    struct stat st { };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}
