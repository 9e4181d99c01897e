/*
 * Drives ShareableFile end to end inside a temporary directory, using three signed-in accounts and
 * an in-process key server. The owner encrypts a file to NAME.ID.velm and decrypts it back without
 * the server re-encrypting anything, while a recipient needs exactly one re-encryption. Other
 * tests cover what decrypt does with a file already at the output name, refusing links and
 * non-regular entries there, the permission bits and owner a replaced file ends up with, and clean
 * failure. Progress is checked through a recorder that logs the FileProgress slots the file calls,
 * in order.
 */
#include "container/ShareableFile.h"

#include "ContainerTestSupport.h"
#include "container/EncryptedFileName.h"
#include "container/AuthenticatedChunks.h"

#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Stands in for the progress window: records the slots the file calls, in order.
class ProgressRecorder : public QObject, public FileProgress {
    Q_OBJECT
public:
    // One entry per slot call: "add N", "percent" or "finished".
    std::vector<std::string> events;
    // The percent values in arrival order, compared against each other to check they only ever
    // rise.
    std::vector<int> percents;
    int finished = 0;

    // Clears everything so a second operation in the same test is checked on its own.
    void reset()
    {
        events.clear();
        percents.clear();
        finished = 0;
    }

public slots:
    void AddFileToProcess(int count) override { events.push_back("add " + std::to_string(count)); }
    void CurrentFileProcessPercent(int p) override
    {
        events.push_back("percent");
        percents.push_back(p);
    }
    void CurrentFileProcessFinished() override
    {
        events.push_back("finished");
        ++finished;
    }
};

class ShareableFileTest : public ::testing::Test {
protected:
    // The accounts live for the whole suite and are released from their owning pointers, because
    // ShareableFile takes a raw UserAccount pointer; TearDownTestSuite deletes them.
    static void SetUpTestSuite()
    {
        owner = makeSignedInAccount(101).release();
        recipient = makeSignedInAccount(202).release();
        stranger = makeSignedInAccount(303).release();
    }
    static void TearDownTestSuite()
    {
        delete owner;
        delete recipient;
        delete stranger;
    }

    // Every test gets a fresh temporary directory, so names such as "a.txt" never collide between
    // tests.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString pathOf(const std::string& name) const { return dir.filePath(QString::fromStdString(name)); }
    std::string stdPath(const std::string& name) const { return pathOf(name).toStdString(); }

    // Encrypts `plain` as the owner; returns the ".velm" path.
    std::string encryptAsOwner(const std::string& name, const std::string& plain)
    {
        // The plain file stays where it is after encryption, so callers that want to decrypt to a
        // fresh name must remove it first.
        EXPECT_TRUE(writeWholeFile(pathOf(name), plain));
        ShareableFile file(owner, stdPath(name), &progress);
        EXPECT_TRUE(file.encrypt()) << file.lastError();
        return file.encryptedPath();
    }

    static UserAccount* owner;
    static UserAccount* recipient;
    static UserAccount* stranger;
    // Holds every file a test creates; it is removed, with its contents, when the fixture is
    // destroyed.
    QTemporaryDir dir;
    // Shared by every ShareableFile a test builds, so events from consecutive operations pile up
    // until reset().
    ProgressRecorder progress;
};

UserAccount* ShareableFileTest::owner = nullptr;
UserAccount* ShareableFileTest::recipient = nullptr;
UserAccount* ShareableFileTest::stranger = nullptr;

TEST_F(ShareableFileTest, OwnerRoundTripsFilesOfEverySizeWithoutTheServer)
{
    // Sizes span empty, one byte, around 4096 and 65536, and more than 3 MiB plus a few bytes.
    for (std::size_t size : {0, 1, 4095, 4096, 10000, 65535, 65536, 65537, 3 * 1024 * 1024 + 7}) {
        const std::string name = "plain" + std::to_string(size) + ".bin";
        const std::string plain = patternBytes(size, static_cast<unsigned>(size));
        const std::string encrypted = encryptAsOwner(name, plain);

        // The id in the name is read back from the header of the encrypted file, so the name must
        // embed the file's own id.
        EXPECT_EQ(encrypted, stdPath(name) + "." + ShareableFile(owner, encrypted, nullptr).portalId() + ".velm");
        // The encrypted file is a 4096-byte header followed by the sealed chunks.
        EXPECT_EQ(readWholeFile(QString::fromStdString(encrypted)).size(),
                  4096 + AuthenticatedChunks::sealedSize(size));
        EXPECT_EQ(readWholeFile(pathOf(name)), plain) << "the source stays as it was";

        // Removing the source lets decrypt write a fresh file instead of meeting the rules for an
        // existing one.
        ASSERT_TRUE(QFile::remove(pathOf(name)));
        // The owner can take the file key from the header, so the server must never be asked to
        // re-encrypt.
        InProcessKeyServer server(*owner);
        ShareableFile file(owner, encrypted, &progress);
        EXPECT_TRUE(file.headerError().empty()) << file.headerError();
        EXPECT_EQ(file.decryptedPath(), stdPath(name));
        ASSERT_TRUE(file.decrypt(server)) << file.lastError();
        EXPECT_EQ(readWholeFile(pathOf(name)), plain) << size;
        EXPECT_EQ(server.reEncryptCalls, 0);
    }
}

TEST_F(ShareableFileTest, RecipientDecryptsThroughOneReEncryption)
{
    const std::string plain = patternBytes(20000, 3);
    const std::string encrypted = encryptAsOwner("shared.txt", plain);
    ASSERT_TRUE(QFile::remove(pathOf("shared.txt")));

    // The server acts for the recipient and knows a re-encryption key from the owner to the
    // recipient.
    InProcessKeyServer server(*recipient);
    server.registerReEncryptionKey(*owner, *recipient);
    ShareableFile file(recipient, encrypted, &progress);
    // The recipient cannot read the file key from the header itself, so decrypt has to go through
    // the server.
    EXPECT_FALSE(file.header().hasFileKey());
    ASSERT_TRUE(file.decrypt(server)) << file.lastError();
    EXPECT_EQ(server.reEncryptCalls, 1);
    EXPECT_EQ(readWholeFile(pathOf("shared.txt")), plain);
}

// A file at the decrypted file's name is never replaced unasked: the same bytes are left as
// they are without a question; other contents are replaced, kept beside or left alone as the
// choice says, and with no choice at all the decryption fails and leaves them.
TEST_F(ShareableFileTest, AnExistingFileIsReplacedOnlyAsChosen)
{
    struct Case {
        const char* what;
        std::string existing; // "" : the decrypted bytes themselves
        std::optional<ExistingOutput> choice; // nullopt: no choice given
        bool ok;
        std::string expectedError; // part of lastError() when not ok
        std::string writtenName; // the file decrypt() names
        std::string textAfter; // a.txt afterwards ("" : the decrypted bytes)
        bool asked;
    };
    const std::string plain = patternBytes(5000, 4);
    // The last case keeps the size and changes only the final byte, so the comparison with the
    // decrypted bytes must look at content, not just length.
    const Case cases[] = {
        {"same bytes", "", ExistingOutput::Refuse, true, "", "a.txt", "", false},
        {"replace", "an edited version", ExistingOutput::Replace, true, "", "a.txt", "", true},
        {"keep both", "an edited version", ExistingOutput::KeepBoth, true, "", "a (2).txt", "an edited version", true},
        {"cancel", "an edited version", ExistingOutput::Cancel, false, "", "", "an edited version", true},
        {"refuse", "an edited version", ExistingOutput::Refuse, false, "already exists with other contents", "",
         "an edited version", true},
        {"no choice", "an edited version", std::nullopt, false, "already exists with other contents", "",
         "an edited version", false},
        {"same size, other bytes", std::string(plain).replace(4999, 1, "!"), ExistingOutput::Refuse, false,
         "already exists with other contents", "", std::string(plain).replace(4999, 1, "!"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string encrypted = encryptAsOwner("a.txt", plain);
        // An empty existing text stands for the decrypted bytes, the case where no question should
        // be asked.
        ASSERT_TRUE(writeWholeFile(pathOf("a.txt"), c.existing.empty() ? plain : c.existing));
        InProcessKeyServer server(*owner);
        ShareableFile file(owner, encrypted, &progress);
        std::vector<std::string> asked;
        // Without a choice no callback is installed, which tests what decrypt does by default.
        if (c.choice)
            file.setExistingOutputChoice([&](const std::string& path) {
                asked.push_back(path);
                return *c.choice;
            });
        EXPECT_EQ(file.decrypt(server), c.ok) << file.lastError();
        // Finding an empty string always succeeds, so this check only bites when an error is
        // expected; the next check demands an empty error otherwise.
        EXPECT_NE(file.lastError().find(c.expectedError), std::string::npos) << file.lastError();
        if (c.expectedError.empty()) {
            EXPECT_EQ(file.lastError(), "");
        }
        EXPECT_EQ(file.writtenPath(), c.writtenName.empty() ? "" : stdPath(c.writtenName));
        EXPECT_EQ(readWholeFile(pathOf("a.txt")), c.textAfter.empty() ? plain : c.textAfter);
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{stdPath("a.txt")} : std::vector<std::string>{});
        if (c.writtenName == "a (2).txt") {
            EXPECT_EQ(readWholeFile(pathOf("a (2).txt")), plain);
        }
        // Temporary outputs carry ".part-" in their names, and none may survive any outcome.
        EXPECT_TRUE(directoryEntries(dir.path()).filter(".part-").isEmpty()) << "no temporary file is left";
        // Clears both possible outputs so the next case starts from an empty directory; a missing
        // file just makes the removal fail.
        for (const char* name : {"a.txt", "a (2).txt"})
            QFile::remove(pathOf(name));
        ASSERT_TRUE(QFile::remove(QString::fromStdString(encrypted)));
    }
}

// Keep both takes the next free number and never replaces what holds the numbered names.
TEST_F(ShareableFileTest, KeepBothTakesTheNextFreeName)
{
    const std::string plain = patternBytes(700, 9);
    const std::string encrypted = encryptAsOwner("r.txt", plain);
    ASSERT_TRUE(writeWholeFile(pathOf("r.txt"), "edited"));
    ASSERT_TRUE(writeWholeFile(pathOf("r (2).txt"), "the second one"));
    // A symbolic link also holds a numbered name, so "r (3).txt" counts as taken and the output
    // must land at "r (4).txt".
    ASSERT_EQ(symlink(stdPath("r.txt").c_str(), stdPath("r (3).txt").c_str()), 0);
    InProcessKeyServer server(*owner);
    ShareableFile file(owner, encrypted, &progress);
    file.setExistingOutputChoice([](const std::string&) { return ExistingOutput::KeepBoth; });
    ASSERT_TRUE(file.decrypt(server)) << file.lastError();
    EXPECT_EQ(file.writtenPath(), stdPath("r (4).txt"));
    EXPECT_EQ(readWholeFile(pathOf("r (4).txt")), plain);
    EXPECT_EQ(readWholeFile(pathOf("r.txt")), "edited");
    EXPECT_EQ(readWholeFile(pathOf("r (2).txt")), "the second one");
}

// A file renamed to "NAME.velm" (its id dropped from the name) decrypts to NAME.
TEST_F(ShareableFileTest, ARenamedFileDecryptsToTheNameBeforeItsExtension)
{
    const std::string plain = patternBytes(100, 3);
    const std::string encrypted = encryptAsOwner("report.txt", plain);
    ASSERT_TRUE(QFile::remove(pathOf("report.txt")));
    // Dropping the id from the name must still leave "report.txt" as the decrypted path.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(encrypted), pathOf("report.txt.velm")));
    InProcessKeyServer server(*owner);
    ShareableFile file(owner, stdPath("report.txt.velm"), &progress);
    EXPECT_EQ(file.decryptedPath(), stdPath("report.txt"));
    ASSERT_TRUE(file.decrypt(server)) << file.lastError();
    EXPECT_EQ(readWholeFile(pathOf("report.txt")), plain);
}

TEST_F(ShareableFileTest, ReplacingAnExistingFileKeepsItsPermissions)
{
    const std::string encrypted = encryptAsOwner("private.txt", patternBytes(300, 5));
    ASSERT_TRUE(writeWholeFile(pathOf("private.txt"), "an edited version"));
    // The replacement must end up with the same 0600 bits instead of the default mode.
    ASSERT_TRUE(QFile::setPermissions(pathOf("private.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    InProcessKeyServer server(*owner);
    ShareableFile file(owner, encrypted, &progress);
    file.setExistingOutputChoice([](const std::string&) { return ExistingOutput::Replace; });
    ASSERT_TRUE(file.decrypt(server)) << file.lastError();
    // lstat inspects the entry itself, so a link left at the path would not pass for the file.
    struct stat st { };
    ASSERT_EQ(lstat(stdPath("private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file at the output name hands on its permission bits only when it is the user's own, and
// never a setuid, setgid or sticky bit: a planted "chmod 6777" file owned by someone else must
// not turn what root decrypts over it into a setuid program.
TEST_F(ShareableFileTest, ReplacedFileGivesNoSpecialBitsAndOthersGiveNoMode)
{
    struct Case {
        const char* what;
        mode_t planted;
        bool otherOwner;
        mode_t expected; // 0: the default mode, 0666 less the umask 022
    };
    // Own files keep only their plain permission bits, e.g. 06755 gives 0755 and 01640 gives 0640;
    // files owned by someone else give the default mode.
    const Case cases[] = {
        {"own file with setuid and setgid", 06755, false, 0755},
        {"own file, sticky", 01640, false, 0640},
        {"another user's setuid file", 06777, true, 0},
        {"another user's private file", 0600, true, 0},
    };
    // Sets the umask to 022 for the test and restores the previous one on exit, so the default
    // mode is 0666 & ~022 = 0644.
    struct UmaskFor {
        mode_t previous = ::umask(022);
        ~UmaskFor() { ::umask(previous); }
    } umask022;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // GTEST_SKIP ends the whole test, so when not root the cases after this point are dropped,
        // while the own-file cases listed first have already run.
        if (c.otherOwner && ::geteuid() != 0) {
            GTEST_SKIP() << "changing a file's owner needs root";
        }
        const std::string encrypted = encryptAsOwner("tool", patternBytes(200, 6));
        ASSERT_TRUE(writeWholeFile(pathOf("tool"), "planted"));
        if (c.otherOwner) {
            // Gives the planted file a different uid and gid, which needs root.
            ASSERT_EQ(::chown(stdPath("tool").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(stdPath("tool").c_str(), c.planted), 0);
        InProcessKeyServer server(*owner);
        ShareableFile file(owner, encrypted, &progress);
        file.setExistingOutputChoice([](const std::string&) { return ExistingOutput::Replace; });
        ASSERT_TRUE(file.decrypt(server)) << file.lastError();
        struct stat st { };
        ASSERT_EQ(lstat(stdPath("tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected ? c.expected : 0644u);
        // The output belongs to the effective user, not to whoever owned the planted file.
        EXPECT_EQ(st.st_uid, ::geteuid());
        ASSERT_TRUE(QFile::remove(pathOf("tool")));
        ASSERT_TRUE(QFile::remove(QString::fromStdString(encrypted)));
    }
}

// A link or another non-regular entry at the output name (a sender's "notes.txt -> ~/.bashrc"
// next to the encrypted file) is refused and left as it was; nothing reaches its target.
class PlantedOutput : public ShareableFileTest {
protected:
    // make creates the entry at `at`, possibly pointing at the victim, and message is the part of
    // lastError() that the refusal must contain.
    struct Plant {
        const char* what;
        std::function<void(const std::string& at, const std::string& victim)> make;
        const char* message;
    };
    static std::vector<Plant> plants()
    {
        return {
            {"link to a file",
             [](const std::string& at, const std::string& victim) {
                 ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
             },
             "symbolic link"},
            {"dangling link",
             [](const std::string& at, const std::string& victim) {
                 // The link's target does not exist; expectRefused checks that following it never
                 // created it.
                 ASSERT_EQ(symlink((victim + ".absent").c_str(), at.c_str()), 0);
             },
             "symbolic link"},
            {"directory", [](const std::string& at, const std::string&) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); },
             "not a regular file"},
            {"fifo", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
             "not a regular file"},
        };
    }
    // Checks a refusal in every respect: false with the expected reason, the victim's text
    // unchanged, the dangling target still absent, the planted entry still present and not
    // regular, and no temporary file left.
    void expectRefused(const std::string& at, const std::string& victim, const Plant& plant, bool ok,
                       const std::string& error)
    {
        EXPECT_FALSE(ok) << plant.what;
        EXPECT_NE(error.find(plant.message), std::string::npos) << plant.what << ": " << error;
        EXPECT_EQ(readWholeFile(QString::fromStdString(victim)), "the victim's own text") << plant.what;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(victim + ".absent"))) << plant.what;
        struct stat st { };
        // lstat so that the planted link is examined instead of its target.
        ASSERT_EQ(lstat(at.c_str(), &st), 0) << plant.what;
        EXPECT_FALSE(S_ISREG(st.st_mode)) << plant.what << ": the planted entry stays";
        const QStringList leftovers = directoryEntries(dir.path()).filter(".part-");
        EXPECT_TRUE(leftovers.isEmpty()) << plant.what;
    }
    // The victim lives inside the temporary directory, standing for a file the planted link points
    // at.
    std::string victim() const { return dir.filePath("home-bashrc").toStdString(); }
};

TEST_F(PlantedOutput, DecryptionRefusesAndLeavesTheTargetUnchanged)
{
    const std::string encrypted = encryptAsOwner("notes.txt", "the sender's chosen text");
    for (const Plant& plant : plants()) {
        const std::string at = stdPath("notes.txt");
        // Clears what the previous round planted, or on the first round the plain source left by
        // encryptAsOwner: files, links and the fifo go through QFile::remove, and the directory is
        // removed recursively.
        ASSERT_TRUE(QFile::remove(pathOf("notes.txt")) || QDir(pathOf("notes.txt")).removeRecursively());
        // Rewritten every round so each plant starts from the same victim text.
        ASSERT_TRUE(writeWholeFile(QString::fromStdString(victim()), "the victim's own text"));
        plant.make(at, victim());
        InProcessKeyServer server(*owner);
        ShareableFile file(owner, encrypted, &progress);
        const bool ok = file.decrypt(server);
        expectRefused(at, victim(), plant, ok, file.lastError());
    }
}

TEST_F(PlantedOutput, EncryptionRefusesAndLeavesTheTargetUnchanged)
{
    for (const Plant& plant : plants()) {
        ASSERT_TRUE(writeWholeFile(pathOf("plain.txt"), "plain"));
        ASSERT_TRUE(writeWholeFile(QString::fromStdString(victim()), "the victim's own text"));
        ShareableFile file(owner, stdPath("plain.txt"), &progress);
        // The encrypted path is known before encrypt runs, so the plant can occupy the exact
        // output name.
        const std::string at = file.encryptedPath();
        plant.make(at, victim());
        const bool ok = file.encrypt();
        expectRefused(at, victim(), plant, ok, file.lastError());
        // Clears the plant before the next round: QFile::remove for links and the fifo, rmdir for
        // the empty directory.
        ASSERT_TRUE(QFile::remove(QString::fromStdString(at)) || QDir().rmdir(QString::fromStdString(at)));
    }
}

// Every failed decryption: false with a reason, the finish signal once, no decrypted file and
// the existing file of that name untouched, no temporary file left behind.
class FailedDecryption : public ShareableFileTest {
protected:
    // Puts "keep me" at the decrypted name and takes a listing of the directory first, so any file
    // written, replaced or left behind shows up; the finish counter is reset so the single finish
    // signal is counted on its own.
    void expectCleanFailure(ShareableFile& file, FileAccessService& server, const char* what)
    {
        ASSERT_TRUE(writeWholeFile(pathOf("victim.txt"), "keep me"));
        const QStringList before = directoryEntries(dir.path());
        progress.finished = 0;
        EXPECT_FALSE(file.decrypt(server)) << what;
        EXPECT_FALSE(file.lastError().empty()) << what;
        EXPECT_EQ(progress.finished, 1) << what;
        EXPECT_EQ(readWholeFile(pathOf("victim.txt")), "keep me") << what;
        EXPECT_EQ(directoryEntries(dir.path()), before) << what;
    }

    std::string encryptVictim()
    {
        const std::string encrypted = encryptAsOwner("victim.txt", patternBytes(100, 9));
        return encrypted;
    }
};

TEST_F(FailedDecryption, RefusedByTheServer)
{
    const std::string encrypted = encryptVictim();
    // Without a registered key the server refuses, but it is still asked exactly once.
    InProcessKeyServer server(*recipient); // no re-encryption key registered
    ShareableFile file(recipient, encrypted, &progress);
    expectCleanFailure(file, server, "refused");
    EXPECT_EQ(server.reEncryptCalls, 1);
}

TEST_F(FailedDecryption, ReEncryptedForSomeoneElse)
{
    const std::string encrypted = encryptVictim();
    InProcessKeyServer server(*recipient);
    // The server answers with a capsule re-encrypted towards another user.
    server.registerReEncryptionKeyFor(owner->userId(), recipient->userId(),
                                      makeReEncryptionKey(*owner->secretKey(), *stranger->publicKey()).toBytes());
    ShareableFile file(recipient, encrypted, &progress);
    expectCleanFailure(file, server, "wrong key");
}

struct Damage {
    const char* what;
    std::size_t keep; // bytes of the encrypted file kept (0: all)
    std::string append; // bytes added at the end
    std::size_t flipAt; // offset of a byte to invert (0: none)
};

TEST_F(FailedDecryption, DamagedFiles)
{
    // 100 plain bytes: header + 116 payload bytes (one sealed chunk).
    const Damage cases[] = {
        {"shorter than the header", 1000, "", 0},    {"header only", 4096, "", 0},
        {"payload not whole blocks", 0, "12345", 0}, {"last chunk changed", 0, "", 4096 + 116 - 17},
        {"truncated by a block", 4096 + 96, "", 0},
    };
    for (const auto& c : cases) {
        const std::string encrypted = encryptVictim();
        std::string bytes = readWholeFile(QString::fromStdString(encrypted));
        // keep 0 leaves the file at full length before any bytes are appended.
        if (c.keep)
            bytes.resize(c.keep);
        bytes += c.append;
        if (c.flipAt)
            bytes[c.flipAt] = static_cast<char>(~bytes[c.flipAt]);
        ASSERT_TRUE(writeWholeFile(QString::fromStdString(encrypted), bytes));
        InProcessKeyServer server(*owner);
        ShareableFile file(owner, encrypted, &progress);
        expectCleanFailure(file, server, c.what);
        ASSERT_TRUE(QFile::remove(QString::fromStdString(encrypted)));
    }
}

TEST_F(FailedDecryption, MissingFile)
{
    InProcessKeyServer server(*owner);
    // No file exists at this path, so the header error is set as soon as the object is built.
    ShareableFile file(owner, stdPath("victim.txt.AAAAAAAAAAAA.velm"), &progress);
    EXPECT_FALSE(file.headerError().empty());
    expectCleanFailure(file, server, "missing");
}

TEST_F(FailedDecryption, NoNameLeftForTheOutput)
{
    const std::string encrypted = encryptVictim();
    // Renaming to just ".velm" leaves no name before the extension to decrypt to.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(encrypted), pathOf(".velm")));
    InProcessKeyServer server(*owner);
    ShareableFile file(owner, stdPath(".velm"), &progress);
    expectCleanFailure(file, server, "no name");
}

TEST_F(ShareableFileTest, FailedEncryptionLeavesNothingBehind)
{
    // Unreadable source.
    {
        // Nothing is created, yet the finish signal is still sent once.
        ShareableFile file(owner, stdPath("does-not-exist.txt"), &progress);
        progress.finished = 0;
        EXPECT_FALSE(file.encrypt());
        EXPECT_FALSE(file.lastError().empty());
        EXPECT_EQ(progress.finished, 1);
        EXPECT_TRUE(directoryEntries(dir.path()).isEmpty());
    }
    // A directory is not a file to encrypt.
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
        ShareableFile file(owner, stdPath("folder"), &progress);
        EXPECT_FALSE(file.encrypt());
        EXPECT_FALSE(file.lastError().empty());
        // Only the folder remains: no encrypted output and no temporary file.
        EXPECT_EQ(directoryEntries(dir.path()), QStringList{"folder"});
    }
    // Destination taken by a directory: it is not replaced and no temporary file remains.
    {
        ASSERT_TRUE(writeWholeFile(pathOf("b.txt"), "plain"));
        ShareableFile file(owner, stdPath("b.txt"), &progress);
        // A directory takes the output name before encrypt runs.
        ASSERT_TRUE(QDir().mkdir(QString::fromStdString(file.encryptedPath())));
        const QStringList before = directoryEntries(dir.path());
        EXPECT_FALSE(file.encrypt());
        EXPECT_FALSE(file.lastError().empty());
        EXPECT_EQ(directoryEntries(dir.path()), before);
        EXPECT_TRUE(QFileInfo(QString::fromStdString(file.encryptedPath())).isDir());
    }
}

TEST_F(ShareableFileTest, EncryptingAnEncryptedFileIsRefused)
{
    // Reopening the output and encrypting it again must fail without creating anything.
    const std::string encrypted = encryptAsOwner("c.txt", "x");
    ShareableFile file(owner, encrypted, &progress);
    const QStringList before = directoryEntries(dir.path());
    EXPECT_FALSE(file.encrypt());
    EXPECT_EQ(directoryEntries(dir.path()), before);
}

TEST_F(ShareableFileTest, WithoutKeysNothingHappens)
{
    // A default-constructed account has no keys, so both operations fail, as does encryption with
    // a null account; d.txt stays the only entry.
    UserAccount signedOut;
    ASSERT_TRUE(writeWholeFile(pathOf("d.txt"), "plain"));
    ShareableFile file(&signedOut, stdPath("d.txt"), &progress);
    InProcessKeyServer server(signedOut);
    EXPECT_FALSE(file.encrypt());
    EXPECT_FALSE(file.lastError().empty());
    EXPECT_FALSE(file.decrypt(server));
    ShareableFile nobody(nullptr, stdPath("d.txt"), &progress);
    EXPECT_FALSE(nobody.encrypt());
    EXPECT_EQ(directoryEntries(dir.path()), QStringList{"d.txt"});
}

TEST_F(ShareableFileTest, ProgressSignalsComeInOrderWithChangedValuesOnly)
{
    // 3 MiB + 100 bytes spans four blocks, enough for at least three percent updates.
    const std::size_t size = 3 * 1024 * 1024 + 100; // four blocks of 1 MiB
    ASSERT_TRUE(writeWholeFile(pathOf("big.bin"), patternBytes(size)));
    ShareableFile file(owner, stdPath("big.bin"), &progress);
    ASSERT_TRUE(file.encrypt());

    ASSERT_GE(progress.events.size(), 3u);
    EXPECT_EQ(progress.events.front(), "add 1");
    EXPECT_EQ(progress.events.back(), "finished");
    EXPECT_EQ(progress.finished, 1);
    ASSERT_GE(progress.percents.size(), 3u);
    // Percents strictly rise, so a repeated value counts as a failure, and the last one is 100.
    for (std::size_t i = 1; i < progress.percents.size(); ++i)
        EXPECT_LT(progress.percents[i - 1], progress.percents[i]);
    EXPECT_EQ(progress.percents.back(), 100);

    // Decryption: plain bytes done of the plain size.
    progress.reset();
    ASSERT_TRUE(QFile::remove(pathOf("big.bin")));
    ShareableFile back(owner, file.encryptedPath(), &progress);
    InProcessKeyServer server(*owner);
    ASSERT_TRUE(back.decrypt(server));
    EXPECT_EQ(progress.events.front(), "add 1");
    EXPECT_EQ(progress.events.back(), "finished");
    EXPECT_EQ(progress.finished, 1);
    ASSERT_GE(progress.percents.size(), 3u);
    EXPECT_EQ(progress.percents.back(), 100);

    // An empty file is done at once.
    progress.reset();
    ASSERT_TRUE(writeWholeFile(pathOf("empty"), ""));
    ShareableFile empty(owner, stdPath("empty"), &progress);
    ASSERT_TRUE(empty.encrypt());
    // An empty file reports one percent, 100, and nothing in between.
    EXPECT_EQ(progress.percents, std::vector<int>{100});
}

TEST_F(ShareableFileTest, NamesAndServerFields)
{
    ASSERT_TRUE(writeWholeFile(pathOf("report.pdf"), "pdf"));
    ShareableFile plain(owner, stdPath("report.pdf"), nullptr);
    EXPECT_FALSE(plain.isEncrypted());
    // The id is 12 characters and equals the header's file id text, read before any encryption.
    EXPECT_EQ(plain.portalId().size(), 12u);
    EXPECT_EQ(plain.portalId(), plain.header().fileIdText());
    EXPECT_EQ(plain.encryptedName(), "report.pdf." + plain.portalId() + ".velm");
    EXPECT_EQ(plain.encryptedPath(), stdPath(plain.encryptedName()));
    EXPECT_EQ(plain.directory(), dir.path().toStdString());
    EXPECT_EQ(plain.decryptedPath(), stdPath("report.pdf"));
    // Before encryption the digest is the placeholder text "invalid digest".
    EXPECT_EQ(plain.digest(), "invalid digest");
    EXPECT_EQ(plain.encryptedKeyHash(), plain.header().keyHash());

    ASSERT_TRUE(plain.encrypt());
    // Opening the encrypted file reads its header back, so names, id, key hash and file key must
    // all match those of the object that wrote it.
    ShareableFile encrypted(owner, plain.encryptedPath(), nullptr);
    EXPECT_TRUE(encrypted.isEncrypted());
    EXPECT_EQ(encrypted.encryptedName(), plain.encryptedName());
    EXPECT_EQ(encrypted.portalId(), plain.portalId());
    EXPECT_EQ(encrypted.encryptedKeyHash(), plain.encryptedKeyHash());
    EXPECT_EQ(encrypted.header().fileKey(), plain.header().fileKey());
    EXPECT_EQ(encrypted.decryptedPath(), stdPath("report.pdf"));
}

} // namespace

#include "ShareableFileTest.moc"
