/*
 * Tests a per-user channel between program instances: a file in the user's runtime directory, or
 * in /dev/shm, that records the running instance's pid and a queue of command strings taken newest
 * first. Each test gets a private config in a temporary directory, so segment names never clash,
 * and turns on debug logging so the channel's state lines can be compared exactly in captured
 * stderr. Forked children play a live, killed or exited instance and report readiness through a
 * pipe. Callers check IsAnotherInstanceRunning before RegisterRunningPid; the check also removes
 * the id of a dead process, and the queue outlives every instance.
 */
#include "app/InstanceChannel.h"

#include "app/DebugLog.h"
#include "config/LocalConfig.h"
#include "platform/DataProtection.h"
#include "platform/UserSharedRecord.h"
#include "tests/app/PrivateChannelConfig.h"
#include "tests/support/PrivateUserEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string readTextFile(const std::string& path)
{
    // Reads in binary; an unopenable file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own segment (unique names in a protected localconfig.ini of its
// own), so tests never meet each other or a real running Velmora.
class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The PrivateChannelConfig is built on this test's own localconfig.ini, which gives the
        // channel its unique names.
        dir = scratch.path();
        channelConfig = std::make_unique<PrivateChannelConfig>(configPath());
        DebugLog::enable(true); // the channel's state lines, as "velmora --verbose" shows them
    }

    void TearDown() override
    {
        DebugLog::enable(false);
        channelConfig.reset(); // removes the segment
    }

    std::string configPath() const { return dir + "/localconfig.ini"; }

    std::string segmentName() const
    {
        // A fresh LocalConfig on the same file yields the same name the channel under test uses.
        LocalConfig config(configPath());
        return InstanceChannel::segmentName(config);
    }

    // Runs body in a child process; returns the child's pid. The child reports
    // readiness by writing one byte to the returned pipe.
    template <typename Body> pid_t spawn(Body body, int& readyFd)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // The child closes the read end, runs body with the write end and leaves with _exit, so no
        // gtest teardown or atexit handler runs twice. The parent closes its copy of the write
        // end, so a child that ends without writing makes the parent's read return 0 instead of
        // blocking.
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            body(fds[1]);
            _exit(0);
        }
        close(fds[1]);
        readyFd = fds[0];
        return pid;
    }

    // Starts the real program on this test's configuration (offscreen, servers on a closed
    // loopback port), reads its output until it has got past the single-instance check, sees
    // that it still runs, and ends it.
    void expectProgramRunsAlone(const std::string& title)
    {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            // Both stdout and stderr of the program go into the pipe, because the state lines can
            // arrive on either.
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            for (const char* name : {"VELMORA_API_URL", "VELMORA_PORTAL_URL", "VELMORA_DOWNLOAD_URL"})
                setenv(name, "https://127.0.0.1:9/", 1);
            execl(VELMORA_PROGRAM, VELMORA_PROGRAM, "--verbose", static_cast<char*>(nullptr));
            // If exec fails, the child ends with no output, and the checks in the parent fail.
            _exit(127);
        }
        close(out[1]);
        std::string output;
        char buffer[512];
        ssize_t n = 0;
        // Reading stops as soon as "not pid" has arrived, so the parent never waits on a program
        // that keeps running.
        while (output.find("not pid") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        EXPECT_NE(output.find("running as a lone instance"), std::string::npos) << title << ": " << output;
        EXPECT_NE(output.find("not pid"), std::string::npos) << title << ": " << output;
        // With WNOHANG, waitpid returns 0 only while the child is still alive. The program is then
        // killed and reaped so no zombie remains.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << title << ": the program still runs";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out[0]);
    }

    static void waitReady(int fd)
    {
        char byte = 0;
        // Blocks until the child signals. A child that exits without writing gives 0 here and
        // fails the test.
        ASSERT_EQ(read(fd, &byte, 1), 1);
        close(fd);
    }

    PrivateUserEnvironment privateUser; // the protection key and data directories stay private
    TemporaryDirectory scratch{"velmora-channel"};
    std::string dir;
    std::unique_ptr<PrivateChannelConfig> channelConfig;
};

TEST_F(InstanceChannelTest, FirstStartFindsNoInstanceAndRegistersItself)
{
    LocalConfig config(configPath());
    InstanceChannel channel(&config);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    // An empty channel produces exactly one line, "not pid".
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "not pid\n");

    EXPECT_TRUE(channel.RegisterRunningPid());
    EXPECT_TRUE(channel.registered());
}

TEST_F(InstanceChannelTest, ChannelIsPrivateToTheUser)
{
    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    ASSERT_TRUE(channel.available()) << channel.problem();
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const std::string location = InstanceChannel::location(config);
    // For example, with XDG_RUNTIME_DIR=/run/user/1000 the channel is
    // /run/user/1000/velmora/<segment>; with it unset, the channel is /dev/shm/<segment>.
    EXPECT_EQ(location, (runtime.empty() ? std::string("/dev/shm") : runtime + "/velmora") + "/" + segmentName());
    struct stat info { };
    // lstat does not follow links, so a symbolic link in this place would fail the regular-file
    // check.
    ASSERT_EQ(lstat(location.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    if (!runtime.empty()) {
        ASSERT_EQ(lstat((runtime + "/velmora").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

// Another account ("nobody") prepares the channel before the user's first start: in a
// runtime directory open to it, or in /dev/shm when no runtime directory is set. The channel
// is refused with a message naming the reason, nothing of it is used, and the program runs
// alone: its own commands still go round inside the process.
TEST_F(InstanceChannelTest, AChannelPreparedByAnotherUserIsRefusedAndTheProgramRunsAlone)
{
    // Needs root to act as the account nobody and to clean up after it.
    if (geteuid() != 0 || std::system("runuser -u nobody -- true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and the account nobody";
    char shared[] = "/tmp/velmora-shared-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(shared), nullptr);
    // Sticky and writable by everyone, like /tmp, so nobody can create the velmora subdirectory
    // inside it.
    ASSERT_EQ(chmod(shared, 01777), 0);
    struct Case {
        const char* title;
        bool runtimeDirectory;
    };
    for (const Case& c : {Case{"runtime directory open to others", true}, Case{"/dev/shm", false}}) {
        ScopedEnvironment environment;
        environment.set("VELMORA_HOME", dir); // the program started below names the same channel
        if (c.runtimeDirectory)
            environment.set("XDG_RUNTIME_DIR", shared);
        else
            environment.unset("XDG_RUNTIME_DIR");
        LocalConfig config(configPath());
        const std::string location = InstanceChannel::location(config);
        const std::string directory = location.substr(0, location.rfind('/'));
        // Runs as nobody with umask 0, so the directory and file are open to everyone. printf %s
        // writes the header line with no trailing newline.
        const std::string prepare = "runuser -u nobody -- sh -c 'umask 0; mkdir -p \"" + directory +
            "\" && printf "
            "%s \"velmora-channel 1\" > \"" +
            location + "\"'";
        ASSERT_EQ(std::system(prepare.c_str()), 0) << c.title;
        {
            // The refusal is printed while the channel is built, so stderr is captured around the
            // constructor.
            testing::internal::CaptureStderr();
            InstanceChannel channel(&config);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(channel.available()) << c.title;
            EXPECT_NE(channel.problem().find("belongs to user 65534"), std::string::npos) << channel.problem();
            EXPECT_NE(message.find("running as a lone instance"), std::string::npos) << message;

            testing::internal::CaptureStderr();
            EXPECT_FALSE(channel.IsAnotherInstanceRunning());
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(channel.RegisterRunningPid());
            // Without the refused file, commands still pass from push to pop inside this process.
            channel.PushCommand("own command");
            EXPECT_EQ(channel.PopCommand(), "own command");
        }
        expectProgramRunsAlone(c.title);
        // Nothing is written into the other account's file, so its text is exactly what nobody
        // wrote.
        EXPECT_EQ(readTextFile(location), "velmora-channel 1") << c.title << ": the other user's file is untouched";
        ::unlink(location.c_str());
        if (c.runtimeDirectory)
            ::rmdir(directory.c_str());
    }
    ::rmdir(shared);
}

// What a writer killed half-way leaves: the channel says so, starts empty and works.
TEST_F(InstanceChannelTest, DamagedContentStartsAnEmptyChannel)
{
    LocalConfig config(configPath());
    {
        // A first, valid channel creates the file with the user's ownership and mode, so only its
        // content is damaged later.
        InstanceChannel channel(&config);
        channel.PushCommand("whole");
    }
    // The three inputs: an entry declared 9 bytes long but cut after 3 ("hal"), text that is not
    // the format at all, and a pid that is not a number.
    for (const std::string& damaged : {std::string("velmora-channel 1\nrunningPid_ 12\ncommands 2\n5\nwhole\n9\nhal"),
                                       std::string("garbage"), std::string("velmora-channel 1\nrunningPid_ x\n")}) {
        std::ofstream(InstanceChannel::location(config), std::ios::binary | std::ios::trunc) << damaged;
        InstanceChannel channel(&config);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(channel.IsEmpty()) << damaged;
        // The channel reports "damaged" on stderr, treats the queue as empty, and takes new
        // commands normally.
        EXPECT_NE(testing::internal::GetCapturedStderr().find("damaged"), std::string::npos) << damaged;
        channel.PushCommand("after");
        EXPECT_EQ(channel.PopCommand(), "after");
    }
}

// A program with its own data directory (VELMORA_HOME) keeps its own channel: a test run
// or a portable installation never forwards to, or takes commands from, another one.
TEST_F(InstanceChannelTest, SegmentNameFollowsTheDataDirectory)
{
    PrivateUserEnvironment user; // VELMORA_HOME unset; restored at the end
    LocalConfig config(configPath());
    const std::string plain = InstanceChannel::segmentName(config);
    // Without VELMORA_HOME the name is the configured shared name, "_", and the real uid.
    EXPECT_EQ(plain, config.SharedMemName() + "_" + std::to_string(getuid()));

    user.environment().set("VELMORA_HOME", dir + "/a");
    const std::string a = InstanceChannel::segmentName(config);
    EXPECT_EQ(InstanceChannel::segmentName(config), a);
    user.environment().set("VELMORA_HOME", dir + "/b");
    const std::string b = InstanceChannel::segmentName(config);
    EXPECT_NE(a, plain);
    EXPECT_NE(b, plain);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(plain + "_", 0), 0u);
    // A data directory adds "_" and 16 more characters. The name stays stable for the same
    // directory and differs between directories.
    EXPECT_EQ(a.size(), plain.size() + 17);
}

TEST_F(InstanceChannelTest, LiveInstanceInAnotherProcessIsFound)
{
    int ready = -1;
    const pid_t child = spawn(
        [this](int fd) {
            LocalConfig config(configPath());
            InstanceChannel channel(&config);
            // A child that cannot register exits with 3 and never signals, which fails waitReady.
            if (!channel.RegisterRunningPid())
                _exit(3);
            (void)!write(fd, "x", 1);
            pause();
        },
        ready);
    waitReady(ready);

    {
        LocalConfig config(configPath());
        InstanceChannel channel(&config);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(channel.IsAnotherInstanceRunning());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "got pid form shmem\n");
        // The live child still holds the registration, so this process must not replace it.
        EXPECT_FALSE(channel.RegisterRunningPid()) << "a second instance must not take over a live registration";
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The instance is killed while it holds the channel's lock: the kernel drops the lock with the
// process, so the next start goes ahead at once, removes the stale id and finds the queue.
TEST_F(InstanceChannelTest, KilledInstanceLeavesAStaleIdThatTheNextStartRemoves)
{
    int ready = -1;
    const pid_t child = spawn(
        [this](int fd) {
            LocalConfig config(configPath());
            InstanceChannel channel(&config);
            channel.RegisterRunningPid();
            channel.PushCommand("queued before the crash");
            // The child holds the record's lock, waiting at most 5 s to get it, and is then killed
            // with SIGKILL, so no destructor runs and its pid stays recorded.
            platform::UserSharedRecord record(segmentName(), 10240);
            if (!record.lock(std::chrono::seconds(5)))
                _exit(3);
            (void)!write(fd, "x", 1);
            pause();
        },
        ready);
    waitReady(ready);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    // The first check finds the recorded pid, sees that no such process exists, and removes it,
    // printing two lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "got pid form shmem\nno process with pid\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "not pid\n") << "the stale id must be gone";
    EXPECT_TRUE(channel.RegisterRunningPid());
    // The command queued before the kill survives and is the first one popped.
    EXPECT_EQ(channel.PopCommand(), "queued before the crash");
}

TEST_F(InstanceChannelTest, NormalExitRemovesTheRegistrationButKeepsTheQueue)
{
    int ready = -1;
    const pid_t child = spawn(
        [this](int fd) {
            {
                LocalConfig config(configPath());
                // The channel is destroyed inside this scope, before the parent is signalled;
                // leaving the scope removes the registration.
                InstanceChannel channel(&config);
                channel.RegisterRunningPid();
                channel.PushCommand("kept:::delim:::");
            }
            (void)!write(fd, "x", 1);
        },
        ready);
    waitReady(ready);
    waitpid(child, nullptr, 0);

    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "not pid\n");
    ASSERT_FALSE(channel.IsEmpty());
    // The entry keeps its delimiter text unchanged.
    EXPECT_EQ(channel.PopCommand(), "kept:::delim:::");
}

TEST_F(InstanceChannelTest, NewestCommandIsTakenFirst)
{
    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    EXPECT_TRUE(channel.IsEmpty());
    channel.PushCommand("first");
    channel.PushCommand("second");
    // The explicit length of 22 keeps the embedded NUL and everything after it, plus two bytes
    // above 0x7F; the queue must return them unchanged.
    channel.PushCommand(std::string("with\0nul-free bytes \xc3\xbc", 22));
    EXPECT_EQ(channel.PopCommand(), std::string("with\0nul-free bytes \xc3\xbc", 22));
    EXPECT_EQ(channel.PopCommand(), "second");
    EXPECT_EQ(channel.PopCommand(), "first");
    EXPECT_TRUE(channel.IsEmpty());
    // Popping an empty queue yields an empty string, not an error.
    EXPECT_EQ(channel.PopCommand(), "");
}

TEST_F(InstanceChannelTest, CommandPushedWithoutAnInstanceWaitsForTheNextOne)
{
    {
        LocalConfig config(configPath());
        InstanceChannel sender(&config);
        EXPECT_FALSE(sender.IsAnotherInstanceRunning());
        // The sender never registers: the command outlives the sender and waits in the file for
        // the next instance.
        sender.PushCommand("/usr/bin/velmora:::delim:::--encrypt:::delim:::-f:::delim:::/tmp/a b:::delim:::");
    }
    LocalConfig config(configPath());
    InstanceChannel next(&config);
    ASSERT_FALSE(next.IsEmpty());
    EXPECT_EQ(next.PopCommand(), "/usr/bin/velmora:::delim:::--encrypt:::delim:::-f:::delim:::/tmp/a b:::delim:::");
}

TEST_F(InstanceChannelTest, OversizedCommandIsRefusedAndTheQueueStaysIntact)
{
    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    const std::vector<std::string> queued = {"alpha:::delim:::", "beta:::delim:::", "gamma:::delim:::"};
    for (const auto& command : queued)
        channel.PushCommand(command);

    // Larger than the whole segment.
    EXPECT_THROW(channel.PushCommand(std::string(20000, 'x')), InstanceChannel::CommandTooLarge);

    // Fill the segment until a push fails while the vector must grow.
    int pushed = 0;
    // Pushes 300-byte entries until one is refused. Entry i holds the letter 'a' + i % 26, so
    // entry 27 is all 'b'. The cap of 1000 ends a channel that never fills.
    for (;; ++pushed) {
        try {
            channel.PushCommand(std::string(300, static_cast<char>('a' + pushed % 26)));
        } catch (const InstanceChannel::CommandTooLarge&) {
            break;
        }
        ASSERT_LT(pushed, 1000);
    }
    // Smaller than the segment but larger than what is left of it.
    EXPECT_THROW(channel.PushCommand(std::string(2000, 'y')), InstanceChannel::CommandTooLarge);
    // Popping in reverse order gives back every accepted entry, then gamma, beta and alpha. This
    // shows that the refused pushes left no partial entry behind.
    for (int i = pushed - 1; i >= 0; --i)
        ASSERT_TRUE(channel.PopCommand() == std::string(300, static_cast<char>('a' + i % 26))) << "entry " << i;
    for (auto it = queued.rbegin(); it != queued.rend(); ++it)
        EXPECT_EQ(channel.PopCommand(), *it);
    EXPECT_TRUE(channel.IsEmpty());
}

TEST_F(InstanceChannelTest, TwoProcessesRacingToRegisterProduceExactlyOneFirstInstance)
{
    // Twenty rounds, because one round could pass by luck.
    for (int round = 0; round < 20; ++round) {
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        int results[2];
        ASSERT_EQ(pipe(results), 0);
        // The children inherit the redirected stderr, so their lines are captured too.
        testing::internal::CaptureStderr(); // the children's diagnostic lines too
        pid_t children[2];
        for (pid_t& child : children) {
            child = fork();
            if (child == 0) {
                close(go[1]);
                char byte;
                (void)!read(go[0], &byte, 1);
                LocalConfig config(configPath());
                InstanceChannel channel(&config);
                // Each child checks and then registers. The loser forwards a command the way a
                // second start would.
                const bool first = !channel.IsAnotherInstanceRunning() && channel.RegisterRunningPid();
                if (!first)
                    channel.PushCommand("forwarded");
                const char answer = first ? 'F' : 'S';
                (void)!write(results[1], &answer, 1);
                pause();
                _exit(0);
            }
        }
        close(go[0]);
        close(results[1]);
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        char answers[2] = {};
        // These reads block until both children have answered.
        ASSERT_EQ(read(results[0], &answers[0], 1), 1);
        ASSERT_EQ(read(results[0], &answers[1], 1), 1);
        testing::internal::GetCapturedStderr();
        for (pid_t child : children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(go[1]);
        close(results[0]);
        const int firsts = (answers[0] == 'F') + (answers[1] == 'F');
        EXPECT_EQ(firsts, 1) << "round " << round;

        LocalConfig config(configPath());
        InstanceChannel channel(&config);
        // Exactly one forwarded command was queued, from the single losing child.
        EXPECT_EQ(channel.PopCommand(), "forwarded");
        EXPECT_TRUE(channel.IsEmpty());
        testing::internal::CaptureStderr();
        // Removes the killed winner's id, so the next round starts with no registration.
        channel.IsAnotherInstanceRunning(); // clears the killed winner's id
        testing::internal::GetCapturedStderr();
    }
}

} // namespace
