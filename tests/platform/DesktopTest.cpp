/*
 * Tests platform::openWithDefaultApplication and openUrl against a fake xdg-open script put first
 * in PATH. The script writes its arguments to a .part file and renames it, so awaitLog never reads
 * a half-written log; it polls for up to 5 seconds (500 × 10 ms). opened waits 100 ms and reports
 * whether the script ran at all, for tests that expect nothing to start.
 */
#include "platform/Desktop.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A stand-in xdg-open first in PATH that records its arguments, one per line.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string bin = dir.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        const std::string script = bin + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << log()
                              << ".part\"\nmv \"" << log() << ".part\" \"" << log() << "\"\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        env.set("PATH", bin + ":/usr/bin:/bin");
    }

    std::string log() const { return dir.file("opened"); }

    std::string awaitLog() const
    {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(log());
            if (in)
                return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    bool opened() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        struct stat st { };
        return stat(log().c_str(), &st) == 0;
    }

    TemporaryDirectory dir;
    ScopedEnvironment env;
};

} // namespace

TEST_F(FakeOpener, OpensAFileByItsAbsolutePath)
{
    // A name that starts with a dash and contains a semicolon and spaces; it is passed relative to
    // the working directory.
    const std::string name = "-rf report; v1.pdf";
    std::ofstream(dir.file(name)) << "x";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const bool started = platform::openWithDefaultApplication(name);
    // Restores the working directory before asserting, so a failure cannot leave the process
    // elsewhere.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(started);
    // Made absolute, so the opener cannot take it for an option.
    EXPECT_EQ(awaitLog(), dir.file(name) + "\n");
}

TEST_F(FakeOpener, MissingFileIsNotOpened)
{
    EXPECT_FALSE(platform::openWithDefaultApplication(dir.file("missing.txt")));
    EXPECT_FALSE(platform::openWithDefaultApplication(""));
    // Neither a missing path nor an empty one may start the opener.
    EXPECT_FALSE(opened());
}

TEST_F(FakeOpener, OpensWebAddresses)
{
    const std::string url = "https://portal.velmora.app/files/abc?x=1&y=2";
    ASSERT_TRUE(platform::openUrl(url));
    EXPECT_EQ(awaitLog(), url + "\n");
}

TEST_F(FakeOpener, RefusesAnythingButWebAddresses)
{
    // Other schemes, option-like text, plain paths and a URL with an embedded newline are all
    // refused.
    for (const char* url : {"", "file:///etc/passwd", "--help", "javascript:alert(1)", "/tmp/x", "https://x\n--help",
                            "ftp://host/file"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(platform::openUrl(url));
    }
    // The scheme check ignores case.
    EXPECT_TRUE(platform::openUrl("HTTP://example.org/"));
    EXPECT_EQ(awaitLog(), "HTTP://example.org/\n");
}
