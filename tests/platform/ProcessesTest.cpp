/*
 * Tests the process helpers. isVelmoraProcess decides by the executable's file name whether a pid
 * runs this program, and startProgram launches a program detached, without a shell; the current
 * process and user ids are checked too. The helpers below fork and exec directly and poll /proc
 * and files with bounded waits. They also copy the probe program under chosen names, so that a
 * second process can answer is-velmora from another location. Started programs write their results
 * to files, since they are not children and cannot be waited for.
 */
#include "platform/Processes.h"

#include "tests/platform/RunProgram.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Forks and execs args[0] directly with no PATH search; a failed exec ends the child with status
// 127.
pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits until the forked child has replaced itself with the named program.
void awaitExec(pid_t pid, const std::string& fileName)
{
    // Until the exec completes, the forked child still runs this test binary and would count as
    // this program. Polls up to 500 × 5 ms.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500; ++i) {
        char buf[4096];
        const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
        const std::string target(buf, n > 0 ? static_cast<size_t>(n) : 0);
        // Matches "/" plus the name at the end of the link target, so a longer name that merely
        // ends the same way does not count.
        if (target.size() >= fileName.size() + 1 &&
            target.compare(target.size() - fileName.size() - 1, std::string::npos, "/" + fileName) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void stop(pid_t pid)
{
    // SIGKILL then waitpid, so the pid is reaped and no zombie remains.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits for a file written by a detached process.
std::string awaitFile(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An empty file may still be being written, so it keeps waiting; after about 5 seconds
            // it gives up with an empty string.
            if (!text.empty())
                return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

std::string copyProbeAs(const TemporaryDirectory& dir, const std::string& name)
{
    const std::string path = dir.file(name);
    {
        std::ifstream in(VELMORA_PLATFORM_PROBE, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    // The copy must be executable for execv.
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(ProcessCheck, OwnProcessAndAForkedCopyAreThisProgram)
{
    EXPECT_EQ(platform::currentProcessId(), static_cast<unsigned long long>(getpid()));
    EXPECT_TRUE(platform::isVelmoraProcess(platform::currentProcessId()));

    // A forked child shares this executable, so it must count as this program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_TRUE(platform::isVelmoraProcess(static_cast<unsigned long long>(child)));
    stop(child);
}

TEST(ProcessCheck, OtherProgramsAndDeadOrImpossiblePidsAreNot)
{
    const pid_t sleeper = spawn({"/bin/sleep", "30"});
    ASSERT_GT(sleeper, 0);
    awaitExec(sleeper, "sleep");
    EXPECT_FALSE(platform::isVelmoraProcess(static_cast<unsigned long long>(sleeper)));
    stop(sleeper);
    // Reaped: the pid names no process now.
    EXPECT_FALSE(platform::isVelmoraProcess(static_cast<unsigned long long>(sleeper)));

    // Zero and two values too large for a pid must all be rejected.
    for (unsigned long long pid : {0ULL, 1ULL << 40, ~0ULL})
        EXPECT_FALSE(platform::isVelmoraProcess(pid)) << pid;
}

TEST(ProcessCheck, ComparesTheExecutableFileNameNotItsDirectory)
{
    TemporaryDirectory a;
    TemporaryDirectory b;
    const std::string one = copyProbeAs(a, "velmora");
    const std::string sameName = copyProbeAs(b, "velmora");
    const std::string otherName = copyProbeAs(b, "velmora-other");

    const pid_t running = spawn({one, "wait"});
    ASSERT_GT(running, 0);
    awaitExec(running, "velmora");
    const std::string pid = std::to_string(running);
    // The probe in b has the same file name as the running one in a, so it answers 1 though the
    // directories differ; the differently named copy answers 0.
    EXPECT_EQ(runProgram({sameName, "is-velmora", pid}), "1");
    EXPECT_EQ(runProgram({otherName, "is-velmora", pid}), "0");
    stop(running);
}

TEST(ProcessCheck, CurrentUserIdIsTheNumericUid)
{
    EXPECT_EQ(platform::currentUserId(), std::to_string(getuid()));
}

TEST(StartProgram, ArgumentsArriveUnchangedWithoutAShell)
{
    const std::string cases[] = {
        "with spaces",          "quotes \" and ' here",
        "a; touch INJECTED",    "$(touch INJECTED) `touch INJECTED` $HOME",
        "line\nbreak",          "-n",
        "\xc3\xbc\xe2\x82\xac",
    };
    for (const auto& arg : cases) {
        SCOPED_TRACE(arg);
        TemporaryDirectory dir;
        // Working in the case's folder makes any stray touch INJECTED land where the check below
        // looks.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        const std::string out = dir.file("out");
        // "sh" fills $0, so the argument under test is $1 and the output path $2; the shell never
        // parses the argument itself, so nothing may create INJECTED.
        ASSERT_TRUE(platform::startProgram("/bin/sh", {"-c", "printf %s \"$1\" > \"$2\"", "sh", arg, out}));
        EXPECT_EQ(awaitFile(out), arg);
        struct stat st { };
        EXPECT_NE(stat(dir.file("INJECTED").c_str(), &st), 0);
        // Leaves the folder before it goes out of scope at the end of the iteration.
        ASSERT_EQ(chdir("/"), 0);
    }
}

TEST(StartProgram, EmptyArgumentAndArgumentCountArePreserved)
{
    TemporaryDirectory dir;
    const std::string out = dir.file("out");
    // "sh" is found through PATH. With $0 taken by "sh", $# counts out, the empty string and "b
    // c", giving "3|" followed by each argument and a bar.
    ASSERT_TRUE(platform::startProgram("sh", {"-c", "printf '%s|' \"$#\" \"$@\" > \"$1\"", "sh", out, "", "b c"}));
    EXPECT_EQ(awaitFile(out), "3|" + out + "||b c|");
}

TEST(StartProgram, StartedProgramInheritsNoOpenDescriptors)
{
    TemporaryDirectory dir;
    // Deliberately inheritable (no close-on-exec).
    const int opened = open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(opened, 0);
    // dup2 returns a descriptor without close-on-exec, at a fixed number that is easy to find in
    // the listing.
    const int fd = dup2(opened, 57);
    close(opened);
    ASSERT_EQ(fd, 57);
    const std::string out = dir.file("out");
    ASSERT_TRUE(
        platform::startProgram("/bin/sh", {"-c", "ls /proc/self/fd > \"$1.part\"; mv \"$1.part\" \"$1\"", "sh", out}));
    const std::string listing = awaitFile(out);
    close(fd);
    // The listing holds one descriptor number per line; 57 must not be among them.
    EXPECT_EQ(listing.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << listing;
}

// An empty or relative PATH entry means the current directory: a program planted there (a
// download folder with "xdg-open" in it) is never started; absolute entries still are.
TEST(StartProgram, ProgramNamesNeverResolveToTheCurrentDirectory)
{
    TemporaryDirectory dir;
    const std::string planted = dir.file("velmora-planted");
    std::ofstream(planted) << "#!/bin/sh\necho ran > \"$0.ran\"\n";
    ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Leading, doubled and trailing colons give empty entries, and "." and "bin/.." are relative;
    // each would resolve to the working directory, which holds the planted script.
    for (const char* path : {":/usr/bin", "/usr/bin::/bin", ".:/usr/bin", "bin/..:/usr/bin", "/usr/bin:"}) {
        SCOPED_TRACE(path);
        ScopedEnvironment env;
        env.set("PATH", path);
        EXPECT_FALSE(platform::startProgram("velmora-planted", {}));
    }
    {
        ScopedEnvironment env;
        // An absolute entry naming the same folder is searched as usual.
        env.set("PATH", "/nonexistent:" + dir.path());
        EXPECT_TRUE(platform::startProgram("velmora-planted", {}));
        // The script writes next to the path it was started by, which is the planted file.
        EXPECT_EQ(awaitFile(planted + ".ran"), "ran\n");
    }
    ASSERT_EQ(chdir("/"), 0);
}

TEST(StartProgram, MissingOrNonExecutableProgramFails)
{
    TemporaryDirectory dir;
    std::ofstream(dir.file("plain")) << "not a program";
    // A missing file, a file without the execute bit, an unknown name and an empty name all fail
    // when started rather than later.
    EXPECT_FALSE(platform::startProgram(dir.file("missing"), {}));
    EXPECT_FALSE(platform::startProgram(dir.file("plain"), {}));
    EXPECT_FALSE(platform::startProgram("velmora-no-such-program-anywhere", {}));
    EXPECT_FALSE(platform::startProgram("", {}));
}

TEST(StartProgram, LeavesNoChildToReap)
{
    TemporaryDirectory dir;
    const std::string out = dir.file("out");
    ASSERT_TRUE(platform::startProgram("/bin/sh", {"-c", "echo done > \"$1\"", "sh", out}));
    EXPECT_EQ(awaitFile(out), "done\n");
    // The started program is not our child: nothing is left to wait for.
    errno = 0;
    // ECHILD, rather than 0, means this process has no children at all, finished or running.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
