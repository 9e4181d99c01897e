#include "container/EncryptedFileName.h"

#include <gtest/gtest.h>

namespace {

struct RecognitionCase {
    const char* path;
    bool encrypted;
};

TEST(EncryptedFileNameTest, RecognisesOnlyTheExactLowerCaseExtension)
{
    const RecognitionCase cases[] = {
        {"report.velm", true},      {"/home/u/a.pdf.AbCdEfGhIjKl.velm", true},
        {"report.VELM", false},     {"report.Velm", false},
        {"report.velm.txt", false}, {"report.velmx", false},
        {"reportvelm", false},      {"dir.velm/report", false},
        {"dir.velm/", false},       {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncryptedFileName::isEncrypted(c.path), c.encrypted) << c.path;
}

TEST(EncryptedFileNameTest, EncryptedPathAppendsFileIdAndExtension)
{
    EXPECT_EQ(EncryptedFileName::encryptedPath("C:/docs/a.pdf", "AbCdEfGhIjKl"), "C:/docs/a.pdf.AbCdEfGhIjKl.velm");
    EXPECT_EQ(EncryptedFileName::encryptedPath("noext", "AbCdEfGhIjKl"), "noext.AbCdEfGhIjKl.velm");
}

struct DecryptedCase {
    const char* encrypted;
    const char* decrypted;
};

TEST(EncryptedFileNameTest, DecryptedPathDropsTheLastTwoExtensions)
{
    const DecryptedCase cases[] = {
        {"C:/docs/a.pdf.AbCdEfGhIjKl.velm", "C:/docs/a.pdf"},
        {"D:/x/a.txt.AbCdEfGhIjKl.velm", "D:/x/a.txt"},
        {"my.report.velm", "my"},
        {"/tmp/x.velm", "/tmp/x"},
        // A dot in a directory name is not an extension of the file.
        {"/tmp/dir.v2/file.velm", "/tmp/dir.v2/file"},
        {"/tmp/dir.v2/file.ABC.velm", "/tmp/dir.v2/file"},
        // No name would remain: refused rather than writing to the directory path.
        {".velm", ""},
        {"/tmp/.velm", ""},
        {"/tmp/.x.velm", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncryptedFileName::decryptedPath(c.encrypted), c.decrypted) << c.encrypted;
}

TEST(EncryptedFileNameTest, FileNameAndDirectory)
{
    EXPECT_EQ(EncryptedFileName::fileName("C:/docs/a.pdf"), "a.pdf");
    EXPECT_EQ(EncryptedFileName::directory("C:/docs/a.pdf"), "C:/docs");
    EXPECT_EQ(EncryptedFileName::fileName("a.pdf"), "a.pdf");
    EXPECT_EQ(EncryptedFileName::directory("a.pdf"), "");
    EXPECT_EQ(EncryptedFileName::directory("/a.pdf"), "/");
}

#ifndef _WIN32
TEST(EncryptedFileNameTest, BackslashIsAnOrdinaryCharacterOnPosix)
{
    // "a\b.txt" is one file in the current directory here; its encrypted file must be too.
    EXPECT_EQ(EncryptedFileName::encryptedPath("dir/a\\b.txt", "AbCdEfGhIjKl"), "dir/a\\b.txt.AbCdEfGhIjKl.velm");
    EXPECT_EQ(EncryptedFileName::fileName("dir/a\\b.txt"), "a\\b.txt");
}
#endif

} // namespace
