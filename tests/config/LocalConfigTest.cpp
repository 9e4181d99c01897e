/*
 * Tests LocalConfig, which reads an INI text from a protected file, falls back to the built-in
 * defaults when the file is missing or unusable, and writes its whole state back, protected and
 * owner-only, when destroyed. The fixture gives each test a private user environment, whose config
 * directory holds the protection key, plus helpers that write protected INI and read the
 * unprotected tree back. Accounts are stored as count with numbered userN/passwordN entries from 1
 * in first-remembered order, plus entry 0 for the most recently remembered one, which LastUser
 * reports after the next load. The cases cover that layout, refused or damaged files, secrets on
 * disk, failed protection, value round trips and concurrent writers.
 */
#include "config/LocalConfig.h"

#include "platform/DataProtection.h"
#include "platform/Files.h"
#include "tests/platform/FileSystemProbe.h"
#include "tests/support/PrivateUserEnvironment.h"

#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// These must equal the names inside DefaultText, since expectDefaults compares a freshly defaulted
// config against them.
const std::string kDefaultMemName = "_ynpimlrchugknkertnjk_xyw_wdevyv_frd";
const std::string kDefaultVectorName = "_tjvvsnkvijxyhqabvqjv_kvp_urtadwf_wibzeb";

class LocalConfigTest : public ::testing::Test {
protected:
    std::string path() const { return user.dir().file("localconfig.ini"); }

    // ASSERT in a void helper only returns from the helper, so a failed write ends the helper but
    // not the calling test.
    void writeProtected(const std::string& ini) const
    {
        const auto blob = platform::protectData(ini);
        ASSERT_TRUE(blob);
        ASSERT_TRUE(platform::writeFileAtomically(path(), *blob, true));
    }

    // The INI text inside the protected file.
    std::string innerText() const
    {
        // Marker strings instead of failures let callers compare the text; the concurrent-writer
        // test checks against "<unreadable>".
        const auto blob = platform::readFile(path());
        if (!blob)
            return "<no file>";
        const auto text = platform::unprotectData(*blob);
        return text ? *text : "<unreadable>";
    }

    boost::property_tree::ptree innerTree() const
    {
        boost::property_tree::ptree tree;
        std::istringstream in(innerText());
        // read_ini throws on text it cannot parse, which fails the calling test.
        boost::property_tree::read_ini(in, tree);
        return tree;
    }

    static void expectDefaults(const LocalConfig& config)
    {
        EXPECT_TRUE(config.Users().empty());
        // An empty pair means no account was loaded as the last one.
        EXPECT_EQ(config.LastUser(), std::make_pair(std::string(), std::string()));
        EXPECT_EQ(config.SharedMemSize(), 10240);
        EXPECT_EQ(config.SharedMemName(), kDefaultMemName);
        EXPECT_EQ(config.CommandVectorName(), kDefaultVectorName);
    }

    PrivateUserEnvironment user;
};

} // namespace

TEST_F(LocalConfigTest, DefaultTextIsExact)
{
    // The text has no final newline and its last key is written without blanks around '='.
    EXPECT_EQ(LocalConfig::DefaultText(),
              "[users]\n"
              "count = 0\n"
              "[style]\n"
              "currentsty = blue.css\n"
              "[urls]\n"
              "apiurl = api.velmora.app\n"
              "[programconfigs]\n"
              "sharedmemsize = 10240\n"
              "sharedmemname = _ynpimlrchugknkertnjk_xyw_wdevyv_frd\n"
              "isrunningidicatorname = _gd_S_I_R\n"
              "crushedindicatorname = _gszgjshlsavfmnsqujce_crushed\n"
              "commandVectorName=_tjvvsnkvijxyhqabvqjv_kvp_urtadwf_wibzeb");
}

TEST_F(LocalConfigTest, NoFileGivesDefaultsAndCreatesAProtectedPrivateFileAtDestruction)
{
    {
        LocalConfig config(path());
        expectDefaults(config);
        // Nothing is written while the object lives; the file appears only when it is destroyed at
        // the end of the scope.
        EXPECT_FALSE(platform::fileExists(path()));
    }
    ASSERT_TRUE(platform::fileExists(path()));
    EXPECT_EQ(modeOf(path()), 0600u);
    const auto tree = innerTree();
    EXPECT_EQ(tree.get<int>("users.count"), 0);
    EXPECT_EQ(tree.get<std::string>("urls.apiurl"), "api.velmora.app");
    EXPECT_EQ(tree.get<std::string>("programconfigs.commandVectorName"), kDefaultVectorName);
    EXPECT_EQ(tree.get<std::string>("programconfigs.isrunningidicatorname"), "_gd_S_I_R");
    EXPECT_EQ(tree.get<std::string>("programconfigs.crushedindicatorname"), "_gszgjshlsavfmnsqujce_crushed");
    // Only the key directory and the file itself exist afterwards, so writing leaves no temporary
    // files behind.
    EXPECT_EQ(entries(user.dir().path()), (std::vector<std::string>{"config", "localconfig.ini"}));

    LocalConfig reloaded(path());
    expectDefaults(reloaded);
}

TEST_F(LocalConfigTest, DefaultPathIsInTheInstallationDirectory)
{
    const std::string home = user.dir().file("install");
    user.environment().set("VELMORA_HOME", home);
    {
        LocalConfig config;
        EXPECT_EQ(config.FilePath(), home + "/localconfig.ini");
    }
    EXPECT_TRUE(platform::fileExists(home + "/localconfig.ini"));
}

TEST_F(LocalConfigTest, FirstRememberedAccount)
{
    {
        LocalConfig config(path());
        // RememberUser returns true when the account is stored; the same account then appears both
        // as entry 1 and as entry 0.
        ASSERT_TRUE(config.RememberUser("alice@example.com", "pw-a"));
        EXPECT_EQ(config.Users().at("alice@example.com"), "pw-a");
        // LastUser keeps its load-time value until the next start.
        EXPECT_EQ(config.LastUser().first, "");
    }
    const auto tree = innerTree();
    EXPECT_EQ(tree.get<int>("users.count"), 1);
    EXPECT_EQ(tree.get<std::string>("users.user1"), "alice@example.com");
    EXPECT_EQ(tree.get<std::string>("users.password1"), "pw-a");
    EXPECT_EQ(tree.get<std::string>("users.user0"), "alice@example.com");
    EXPECT_EQ(tree.get<std::string>("users.password0"), "pw-a");

    LocalConfig reloaded(path());
    EXPECT_EQ(reloaded.Users().size(), 1u);
    EXPECT_EQ(reloaded.LastUser(), std::make_pair(std::string("alice@example.com"), std::string("pw-a")));
}

TEST_F(LocalConfigTest, RememberingATwiceKeepsOneEntryAndTheOrder)
{
    {
        LocalConfig config(path());
        config.RememberUser("A", "pa");
        config.RememberUser("B", "pb");
        // Remembering A again adds no entry: A keeps slot 1 from when it was first remembered,
        // count stays 2, and entry 0 becomes A because it was remembered last.
        config.RememberUser("A", "pa");
    }
    const auto tree = innerTree();
    EXPECT_EQ(tree.get<int>("users.count"), 2);
    EXPECT_EQ(tree.get<std::string>("users.user1"), "A");
    EXPECT_EQ(tree.get<std::string>("users.user2"), "B");
    EXPECT_EQ(tree.get<std::string>("users.user0"), "A");
    EXPECT_EQ(tree.get<std::string>("users.password0"), "pa");

    LocalConfig reloaded(path());
    const std::unordered_map<std::string, std::string> expected{{"A", "pa"}, {"B", "pb"}};
    EXPECT_EQ(reloaded.Users(), expected);
    EXPECT_EQ(reloaded.LastUser().first, "A");
}

TEST_F(LocalConfigTest, NewPasswordForAKnownAccountReplacesItsEntries)
{
    {
        LocalConfig config(path());
        config.RememberUser("A", "old");
        config.RememberUser("B", "pb");
    }
    {
        LocalConfig config(path());
        // A second instance loads A and B, then the new password replaces A's in slot 1 and in
        // entry 0 while count stays 2.
        config.RememberUser("A", "new");
        EXPECT_EQ(config.Users().at("A"), "new");
    }
    const auto tree = innerTree();
    EXPECT_EQ(tree.get<int>("users.count"), 2);
    EXPECT_EQ(tree.get<std::string>("users.password1"), "new");
    EXPECT_EQ(tree.get<std::string>("users.password2"), "pb");
    EXPECT_EQ(tree.get<std::string>("users.password0"), "new");

    LocalConfig reloaded(path());
    EXPECT_EQ(reloaded.Users().at("A"), "new");
    EXPECT_EQ(reloaded.LastUser(), std::make_pair(std::string("A"), std::string("new")));
}

TEST_F(LocalConfigTest, LoadedEntryZeroWinsOverAnOlderNumberedEntry)
{
    // Entry 0 and entry 1 both name A with different passwords; the loaded map keeps entry 0's
    // password, and non-default program values are read as written.
    writeProtected("[users]\ncount=2\nuser0=A\npassword0=newest\nuser1=A\npassword1=older\nuser2=B\npassword2=pb\n"
                   "[style]\ncurrentsty=blue.css\n[urls]\napiurl=h\n[programconfigs]\nsharedmemsize=4096\n"
                   "sharedmemname=seg\nisrunningidicatorname=r\ncrushedindicatorname=c\ncommandVectorName=vec\n");
    LocalConfig config(path());
    EXPECT_EQ(config.Users().at("A"), "newest");
    EXPECT_EQ(config.Users().at("B"), "pb");
    EXPECT_EQ(config.LastUser(), std::make_pair(std::string("A"), std::string("newest")));
    EXPECT_EQ(config.SharedMemSize(), 4096);
    EXPECT_EQ(config.SharedMemName(), "seg");
    EXPECT_EQ(config.CommandVectorName(), "vec");
}

TEST_F(LocalConfigTest, UnusableFileFallsBackToDefaultsAndIsReplaced)
{
    const std::string good = LocalConfig::DefaultText();
    auto withCount = [&](const std::string& count) {
        std::string text = good;
        // Replaces the 9 characters of "count = 0" with the given count.
        text.replace(text.find("count = 0"), 9, "count = " + count);
        return text;
    };
    const auto validBlob = platform::protectData("[users]\ncount=1\nuser0=A\npassword0=p\nuser1=A\npassword1=p\n");
    ASSERT_TRUE(validBlob);
    std::string flipped = *validBlob;
    // Flipping one bit in the middle byte makes a damaged blob that must be rejected rather than
    // read.
    flipped[flipped.size() / 2] ^= 0x20;

    std::optional<std::string> foreignBlob;
    {
        // A second private environment has its own protection key, so this blob must not open
        // under the test's key.
        PrivateUserEnvironment otherAccount;
        foreignBlob = platform::protectData(good);
    }
    ASSERT_TRUE(foreignBlob);

    struct Case {
        const char* name;
        std::optional<std::string> rawBytes; // written as is
        std::optional<std::string> iniText; // written protected
    };
    const Case cases[] = {
        {"empty file", std::string(), std::nullopt},
        {"garbage", std::string("\x01\x02garbage\xff", 10), std::nullopt},
        {"plain INI, not protected", good, std::nullopt},
        {"truncated", validBlob->substr(0, validBlob->size() - 5), std::nullopt},
        {"tampered", flipped, std::nullopt},
        {"other account's key", foreignBlob, std::nullopt},
        {"not INI", std::nullopt, std::string("no equals sign here\n")},
        {"missing key", std::nullopt, good.substr(0, good.find("commandVectorName"))},
        {"count not a number", std::nullopt, withCount("many")},
        {"negative count", std::nullopt, withCount("-1")},
        {"count beyond the entries", std::nullopt, withCount("3")},
        {"size not a number", std::nullopt, std::string(good).replace(good.find("10240"), 5, "10k")},
        {"duplicate key", std::nullopt, good + "\ncommandVectorName=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rawBytes)
            ASSERT_TRUE(platform::writeFileAtomically(path(), *c.rawBytes, true));
        else
            writeProtected(*c.iniText);
        {
            LocalConfig config(path());
            expectDefaults(config);
        }
        // The replaced file holds the default segment size, which proves every unusable file is
        // overwritten with defaults.
        EXPECT_EQ(innerTree().get<int>("programconfigs.sharedmemsize"), 10240);
    }
}

TEST_F(LocalConfigTest, RememberedSecretsNeverAppearOnDisk)
{
    const std::string name = "alice@example.com";
    // The password ends with a non-ASCII character in two UTF-8 bytes, so its wide form is checked
    // too.
    const std::string password = "hunter2-\xc3\xbc";
    {
        LocalConfig config(path());
        config.RememberUser(name, password);
    }
    const auto bytes = platform::readFile(path());
    ASSERT_TRUE(bytes);
    // The same password with two bytes per character: 9 characters × 2 = 18 bytes; neither it, the
    // UTF-8 form, a prefix, the name nor the name's local part may appear in the stored bytes.
    const std::string utf16Password("h\0u\0n\0t\0e\0r\0002\0-\0\xfc\0", 18);
    for (const std::string& secret : {password, std::string("hunter2"), name, std::string("alice"), utf16Password})
        EXPECT_EQ(bytes->find(secret), std::string::npos) << secret;
    EXPECT_EQ(modeOf(path()), 0600u);

    LocalConfig reloaded(path());
    EXPECT_EQ(reloaded.Users().at(name), password);
}

TEST_F(LocalConfigTest, WhenProtectionFailsNothingIsWritten)
{
    const std::string notADirectory = user.dir().file("blocked");
    // A regular file used as XDG_CONFIG_HOME leaves no directory for the protection key, so
    // protecting the data fails.
    std::ofstream(notADirectory) << "x";

    // No file before: none after.
    {
        user.environment().set("XDG_CONFIG_HOME", notADirectory);
        LocalConfig config(path());
        config.RememberUser("alice@example.com", "hunter2");
    }
    EXPECT_FALSE(platform::fileExists(path()));

    // A good file before: the same bytes after.
    user.environment().set("XDG_CONFIG_HOME", user.dir().file("config"));
    {
        LocalConfig config(path());
        config.RememberUser("bob@example.com", "pb");
    }
    const auto before = platform::readFile(path());
    ASSERT_TRUE(before);
    {
        user.environment().set("XDG_CONFIG_HOME", notADirectory);
        LocalConfig config(path());
        config.RememberUser("alice@example.com", "hunter2");
    }
    EXPECT_EQ(platform::readFile(path()), before);
    // A failed protection leaves no partial or temporary file beside the good one.
    EXPECT_EQ(entries(user.dir().path()), (std::vector<std::string>{"blocked", "config", "localconfig.ini"}));
}

TEST_F(LocalConfigTest, ValuesRoundTripExactlyOrAreRefused)
{
    const std::pair<std::string, std::string> storable[] = {
        {"a=b@example.com", "p=q=r"},
        {"semi;colon", "#hash ;semi [bracket]"},
        {"inner space", "two  spaces inside"},
        {"\xc3\xa9t\xc3\xa9@example.com", "\xe2\x82\xac\xf0\x9f\x94\x91"},
    };
    // Leading or trailing blanks, tabs, line breaks and carriage returns in either field make
    // RememberUser return false and store nothing, so only the storable accounts are counted.
    const std::pair<std::string, std::string> refused[] = {
        {"user", " leading blank"},   {"user", "trailing blank "}, {"user", "tab\t"}, {"user", "line\nbreak"},
        {"user", "carriage\rreturn"}, {"name\nwith break", "pw"},  {" name", "pw"},
    };
    {
        LocalConfig config(path());
        for (const auto& [name, password] : storable)
            EXPECT_TRUE(config.RememberUser(name, password)) << name;
        for (const auto& [name, password] : refused)
            EXPECT_FALSE(config.RememberUser(name, password)) << name;
        EXPECT_EQ(config.Users().size(), std::size(storable));
    }
    LocalConfig reloaded(path());
    ASSERT_EQ(reloaded.Users().size(), std::size(storable));
    for (const auto& [name, password] : storable)
        EXPECT_EQ(reloaded.Users().at(name), password) << name;
}

TEST_F(LocalConfigTest, LastWriterWins)
{
    {
        LocalConfig first(path());
        // Each instance holds its own copy; second is destroyed first and writes B, then first
        // overwrites the file with only A.
        LocalConfig second(path());
        second.RememberUser("B", "pb");
        first.RememberUser("A", "pa");
        // first is destroyed after second: its content stays.
    }
    LocalConfig reloaded(path());
    EXPECT_EQ(reloaded.Users().size(), 1u);
    EXPECT_EQ(reloaded.Users().count("A"), 1u);
}

TEST_F(LocalConfigTest, ConcurrentWritersLeaveOneCompleteFile)
{
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        // Eight children each run ten load-remember-destroy rounds on the same path at once.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int round = 0; round < 10; ++round) {
                LocalConfig config(path());
                config.RememberUser("user" + std::to_string(i), "pw" + std::to_string(round));
            }
            // _exit ends the child without running atexit handlers or static destructors from the
            // test process.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    // Whatever the interleaving, the file is whole and readable, with at least
    // the account of the last writer.
    ASSERT_NE(innerText(), "<unreadable>");
    LocalConfig reloaded(path());
    EXPECT_FALSE(reloaded.Users().empty());
    // No temporary files are left, whatever order the writers finished in.
    EXPECT_EQ(entries(user.dir().path()), (std::vector<std::string>{"config", "localconfig.ini"}));
}
