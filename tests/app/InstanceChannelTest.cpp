#include "app/InstanceChannel.h"

#include "config/LocalConfig.h"
#include "platform/DataProtection.h"
#include "tests/app/PrivateChannelConfig.h"
#include "tests/support/PrivateUserEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>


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

// Each test gets its own segment (unique names in a protected localconfig.ini of its
// own), so tests never meet each other or a real running Velmora.
class InstanceChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_scratch.path();
        m_channelConfig = std::make_unique<PrivateChannelConfig>(configPath());
    }

    void TearDown() override
    {
        m_channelConfig.reset(); // removes the segment
    }

    std::string configPath() const { return m_dir + "/localconfig.ini"; }

    std::string segmentName() const
    {
        LocalConfig config(configPath());
        return InstanceChannel::segmentName(config);
    }

    // Runs body in a child process; returns the child's pid. The child reports
    // readiness by writing one byte to the returned pipe.
    template <typename Body>
    pid_t spawn(Body body, int& readyFd)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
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

    static void waitReady(int fd)
    {
        char byte = 0;
        ASSERT_EQ(read(fd, &byte, 1), 1);
        close(fd);
    }

    PrivateUserEnvironment m_user; // the protection key and data directories stay private
    TemporaryDirectory m_scratch{"velmora-channel"};
    std::string m_dir;
    std::unique_ptr<PrivateChannelConfig> m_channelConfig;
};

TEST_F(InstanceChannelTest, FirstStartFindsNoInstanceAndRegistersItself)
{
    LocalConfig config(configPath());
    InstanceChannel channel(&config);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not pid\n");

    EXPECT_TRUE(channel.RegisterRunningPid());
    EXPECT_TRUE(channel.registered());
}

TEST_F(InstanceChannelTest, SegmentIsPrivateToTheUser)
{
    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    struct stat info {};
    ASSERT_EQ(stat(("/dev/shm/" + segmentName()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A program with its own data directory (VELMORA_HOME) keeps its own channel: a test run
// or a portable installation never forwards to, or takes commands from, another one.
TEST_F(InstanceChannelTest, SegmentNameFollowsTheDataDirectory)
{
    PrivateUserEnvironment user; // VELMORA_HOME unset; restored at the end
    LocalConfig config(configPath());
    const std::string plain = InstanceChannel::segmentName(config);
    EXPECT_EQ(plain, config.SharedMemName() + "_" + std::to_string(getuid()));

    user.environment().set("VELMORA_HOME", m_dir + "/a");
    const std::string a = InstanceChannel::segmentName(config);
    EXPECT_EQ(InstanceChannel::segmentName(config), a);
    user.environment().set("VELMORA_HOME", m_dir + "/b");
    const std::string b = InstanceChannel::segmentName(config);
    EXPECT_NE(a, plain);
    EXPECT_NE(b, plain);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(plain + "_", 0), 0u);
    EXPECT_EQ(a.size(), plain.size() + 17);
}

TEST_F(InstanceChannelTest, LiveInstanceInAnotherProcessIsFound)
{
    int ready = -1;
    const pid_t child = spawn([this](int fd) {
        LocalConfig config(configPath());
        InstanceChannel channel(&config);
        if (!channel.RegisterRunningPid())
            _exit(3);
        (void)!write(fd, "x", 1);
        pause();
    }, ready);
    waitReady(ready);

    {
        LocalConfig config(configPath());
        InstanceChannel channel(&config);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(channel.IsAnotherInstanceRunning());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "got pid form shmem\n");
        EXPECT_FALSE(channel.RegisterRunningPid()) << "a second instance must not take over a live registration";
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(InstanceChannelTest, KilledInstanceLeavesAStaleIdThatTheNextStartRemoves)
{
    int ready = -1;
    const pid_t child = spawn([this](int fd) {
        LocalConfig config(configPath());
        InstanceChannel channel(&config);
        channel.RegisterRunningPid();
        (void)!write(fd, "x", 1);
        pause();
    }, ready);
    waitReady(ready);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "got pid form shmem\nno process with pid\n");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not pid\n") << "the stale id must be gone";
    EXPECT_TRUE(channel.RegisterRunningPid());
}

TEST_F(InstanceChannelTest, NormalExitRemovesTheRegistrationButKeepsTheQueue)
{
    int ready = -1;
    const pid_t child = spawn([this](int fd) {
        {
            LocalConfig config(configPath());
            InstanceChannel channel(&config);
            channel.RegisterRunningPid();
            channel.PushCommand("kept:::delim:::");
        }
        (void)!write(fd, "x", 1);
    }, ready);
    waitReady(ready);
    waitpid(child, nullptr, 0);

    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(channel.IsAnotherInstanceRunning());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not pid\n");
    ASSERT_FALSE(channel.IsEmpty());
    EXPECT_EQ(channel.PopCommand(), "kept:::delim:::");
}

TEST_F(InstanceChannelTest, NewestCommandIsTakenFirst)
{
    LocalConfig config(configPath());
    InstanceChannel channel(&config);
    EXPECT_TRUE(channel.IsEmpty());
    channel.PushCommand("first");
    channel.PushCommand("second");
    channel.PushCommand(std::string("with\0nul-free bytes \xc3\xbc", 22));
    EXPECT_EQ(channel.PopCommand(), std::string("with\0nul-free bytes \xc3\xbc", 22));
    EXPECT_EQ(channel.PopCommand(), "second");
    EXPECT_EQ(channel.PopCommand(), "first");
    EXPECT_TRUE(channel.IsEmpty());
    EXPECT_EQ(channel.PopCommand(), "");
}

TEST_F(InstanceChannelTest, CommandPushedWithoutAnInstanceWaitsForTheNextOne)
{
    {
        LocalConfig config(configPath());
        InstanceChannel sender(&config);
        EXPECT_FALSE(sender.IsAnotherInstanceRunning());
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
    for (int i = pushed - 1; i >= 0; --i)
        ASSERT_TRUE(channel.PopCommand() == std::string(300, static_cast<char>('a' + i % 26))) << "entry " << i;
    for (auto it = queued.rbegin(); it != queued.rend(); ++it)
        EXPECT_EQ(channel.PopCommand(), *it);
    EXPECT_TRUE(channel.IsEmpty());
}

TEST_F(InstanceChannelTest, TwoProcessesRacingToRegisterProduceExactlyOneFirstInstance)
{
    for (int round = 0; round < 20; ++round) {
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        int results[2];
        ASSERT_EQ(pipe(results), 0);
        testing::internal::CaptureStdout(); // the children's diagnostic lines too
        pid_t children[2];
        for (pid_t& child : children) {
            child = fork();
            if (child == 0) {
                close(go[1]);
                char byte;
                (void)!read(go[0], &byte, 1);
                LocalConfig config(configPath());
                InstanceChannel channel(&config);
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
        ASSERT_EQ(read(results[0], &answers[0], 1), 1);
        ASSERT_EQ(read(results[0], &answers[1], 1), 1);
        testing::internal::GetCapturedStdout();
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
        EXPECT_EQ(channel.PopCommand(), "forwarded");
        EXPECT_TRUE(channel.IsEmpty());
        testing::internal::CaptureStdout();
        channel.IsAnotherInstanceRunning(); // clears the killed winner's id
        testing::internal::GetCapturedStdout();
    }
}

} // namespace
