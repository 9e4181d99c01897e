/*
 * Tests where the platform layer places data, cache and asset directories, driven by VELMORA_HOME
 * and the XDG variables under a PrivateUserEnvironment. VELMORA_HOME overrides the XDG locations,
 * and relative or unset XDG values fall back to folders under the home directory. Each returned
 * directory ends in one slash and is created on demand, with mode 0700 for data. Asset lookup
 * depends on where the executable sits, so one test runs a copy of the probe program through
 * runProgram.
 */
#include "platform/Paths.h"

#include "tests/support/PrivateUserEnvironment.h"
#include "tests/platform/RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Permission bits, or 0 when the path does not exist.
mode_t modeOf(const std::string& path)
{
    struct stat st { };
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

bool isDirectory(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(Paths, VelmoraHomeHoldsDataAssetsAndCache)
{
    PrivateUserEnvironment user;
    const std::string home = user.dir().file("portable");
    user.environment().set("VELMORA_HOME", home);

    // All three paths end in a slash and, per the checks below, exist after the call.
    EXPECT_EQ(platform::dataDirectory(), home + "/");
    EXPECT_EQ(platform::assetDirectory(), home + "/");
    EXPECT_EQ(platform::cacheDirectory(), home + "/cache/");
    // The program's own assets stay where the program is.
    EXPECT_EQ(platform::programAssetDirectory().rfind(platform::executableDirectory(), 0), 0u);
    EXPECT_TRUE(isDirectory(home));
    EXPECT_TRUE(isDirectory(home + "/cache"));
    // Nothing lands in the XDG directories.
    EXPECT_FALSE(isDirectory(user.dir().file("data/velmora")));
}

TEST(Paths, VelmoraHomeWithTrailingSeparatorGetsExactlyOne)
{
    PrivateUserEnvironment user;
    const std::string home = user.dir().file("portable");
    // Two trailing slashes collapse into the single one every result carries.
    user.environment().set("VELMORA_HOME", home + "//");
    EXPECT_EQ(platform::dataDirectory(), home + "/");
}

TEST(Paths, RelativeVelmoraHomeIsAnchoredAtTheCurrentDirectory)
{
    PrivateUserEnvironment user;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(user.dir().path().c_str()), 0);
    user.environment().set("VELMORA_HOME", "rel");
    // Resolved while the working directory is the test folder; the old directory is restored
    // before comparing.
    const std::string dir = platform::dataDirectory();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(dir, user.dir().file("rel") + "/");
}

TEST(Paths, DataDirectoryFollowsXdgDataHome)
{
    PrivateUserEnvironment user;
    const std::string dir = platform::dataDirectory();
    EXPECT_EQ(dir, user.dir().file("data") + "/velmora/");
    EXPECT_TRUE(isDirectory(dir));
    // The data directory is created private to the account.
    EXPECT_EQ(modeOf(dir), 0700u);
}

TEST(Paths, DataDirectoryDefaultsUnderHomeWhenXdgDataHomeIsUnsetOrRelative)
{
    // Unset, empty and relative values are all treated as absent; nullptr marks the unset case.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        SCOPED_TRACE(xdg ? xdg : "(unset)");
        PrivateUserEnvironment user;
        if (xdg)
            user.environment().set("XDG_DATA_HOME", xdg);
        else
            user.environment().unset("XDG_DATA_HOME");
        const std::string dir = platform::dataDirectory();
        EXPECT_EQ(dir, user.dir().file("home") + "/.local/share/velmora/");
        EXPECT_TRUE(isDirectory(dir));
        EXPECT_EQ(modeOf(dir), 0700u);
    }
}

TEST(Paths, CacheDirectoryFollowsXdgCacheHome)
{
    PrivateUserEnvironment user;
    EXPECT_EQ(platform::cacheDirectory(), user.dir().file("cache") + "/velmora/");
    user.environment().unset("XDG_CACHE_HOME");
    // With XDG_CACHE_HOME unset the cache moves under ~/.cache and is created there.
    EXPECT_EQ(platform::cacheDirectory(), user.dir().file("home") + "/.cache/velmora/");
    EXPECT_TRUE(isDirectory(user.dir().file("home") + "/.cache/velmora"));
}

TEST(Paths, ExecutableDirectoryIsThisTestsDirectory)
{
    const std::string dir = platform::executableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    struct stat self { };
    struct stat viaDir { };
    ASSERT_EQ(stat("/proc/self/exe", &self), 0);
    const std::string exe = [] {
        char buf[4096];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }();
    // Comparing inode numbers rather than path strings tolerates symbolic links or different
    // spellings of the same directory.
    ASSERT_EQ(stat((dir + exe.substr(exe.rfind('/') + 1)).c_str(), &viaDir), 0);
    EXPECT_EQ(self.st_ino, viaDir.st_ino);
}

TEST(Paths, AssetDirectoryPrefersTheInstalledShareDirectory)
{
    PrivateUserEnvironment user;
    const std::string prefix = user.dir().path();
    ASSERT_EQ(mkdir((prefix + "/bin").c_str(), 0755), 0);
    const std::string probe = prefix + "/bin/velmora";
    {
        // VELMORA_PLATFORM_PROBE is the probe program's path given by the build; the copy becomes
        // <prefix>/bin/velmora.
        std::ifstream in(VELMORA_PLATFORM_PROBE, std::ios::binary);
        std::ofstream out(probe, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(probe.c_str(), 0755), 0);

    // A build tree: no share directory, the executable's own directory.
    EXPECT_EQ(runProgram({probe, "asset-dir"}), prefix + "/bin/");

    // An installation: <prefix>/share/velmora/.
    ASSERT_EQ(mkdir((prefix + "/share").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((prefix + "/share/velmora").c_str(), 0755), 0);
    // With share/velmora present the result goes through bin/.. and is not normalised.
    EXPECT_EQ(runProgram({probe, "asset-dir"}), prefix + "/bin/../share/velmora/");
}

TEST(Paths, JoinPath)
{
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    };
    // A separator is added only when the directory is non-empty and lacks one; backslashes are
    // kept as ordinary characters.
    const Case cases[] = {
        {"/a/b/", "c.ini", "/a/b/c.ini"},
        {"/a/b", "c.ini", "/a/b/c.ini"},
        {"", "c.ini", "c.ini"},
        {"/", "c.ini", "/c.ini"},
        {"/a/", "media/16x16/app.png", "/a/media/16x16/app.png"},
        {"/a/", "back\\slash", "/a/back\\slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        const std::string joined = platform::joinPath(c.dir, c.name);
        EXPECT_EQ(joined, c.joined);
        // The backslash must stay where it was and not be turned into a separator.
        EXPECT_EQ(joined.find('\\'), std::string(c.joined).find('\\'));
    }
    EXPECT_EQ(platform::pathSeparator(), '/');
}
