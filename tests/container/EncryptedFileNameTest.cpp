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

// The file id in the name is the header's; the name keeps every other extension.
TEST(EncryptedFileNameTest, DecryptedPathDropsTheExtensionAndTheFileId)
{
    const std::string id = "AbCdEfGhIjKl";
    const DecryptedCase cases[] = {
        {"C:/docs/a.pdf.AbCdEfGhIjKl.velm", "C:/docs/a.pdf"},
        {"D:/x/a.txt.AbCdEfGhIjKl.velm", "D:/x/a.txt"},
        // Renamed without its id: the name before ".velm" is the plain file's.
        {"report.txt.velm", "report.txt"},
        {"my.report.velm", "my.report"},
        {"/tmp/x.velm", "/tmp/x"},
        // Another id is part of the name, not the file's id.
        {"/tmp/a.txt.ZZZZZZZZZZZZ.velm", "/tmp/a.txt.ZZZZZZZZZZZZ"},
        // A dot in a directory name is not an extension of the file.
        {"/tmp/dir.v2/file.velm", "/tmp/dir.v2/file"},
        {"/tmp/dir.v2/file.AbCdEfGhIjKl.velm", "/tmp/dir.v2/file"},
        // No name would remain: refused rather than writing to the directory path.
        {".velm", ""},
        {"/tmp/.velm", ""},
        {"/tmp/.AbCdEfGhIjKl.velm", ""},
        {"/tmp/...velm", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncryptedFileName::decryptedPath(c.encrypted, id), c.decrypted) << c.encrypted;
}

TEST(EncryptedFileNameTest, KeepBothPathNumbersTheNameBeforeItsExtension)
{
    const DecryptedCase cases[] = {
        {"/home/a/report.txt", "/home/a/report (2).txt"}, {"/home/a/archive.tar.gz", "/home/a/archive.tar (2).gz"},
        {"/home/a/README", "/home/a/README (2)"},         {"/home/a/.bashrc", "/home/a/.bashrc (2)"},
        {"/home/a.d/notes", "/home/a.d/notes (2)"},       {"plain.txt", "plain (2).txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncryptedFileName::keepBothPath(c.encrypted, 2), c.decrypted) << c.encrypted;
    EXPECT_EQ(EncryptedFileName::keepBothPath("/x/report.txt", 12), "/x/report (12).txt");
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
