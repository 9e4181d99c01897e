/*
 * A detached watcher thread waits on the blocked stop signals with sigwait, removes files still
 * being written, restores any terminal a prompt registered, and exits. The terminal fd and
 * settings are shared with the prompt code under terminalMutex.
 */
#include "tools/cli/Interrupts.h"

#include "platform/OutputFile.h"

#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex terminalMutex;
int terminalFd = -1;
termios terminalSettings{};

void watch()
{
    const sigset_t signals = Interrupts::stopSignals();
    int signal = 0;
    // Retries until sigwait reports a signal.
    while (sigwait(&signals, &signal) != 0) { }
    platform::OutputFile::discardAllOpen();
    {
        std::lock_guard<std::mutex> lock(terminalMutex);
        // TCSAFLUSH also throws away input typed but not yet read.
        if (terminalFd >= 0)
            tcsetattr(terminalFd, TCSAFLUSH, &terminalSettings);
    }
    static const char message[] = "\nvelmora-cli: interrupted; no partial output is left\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    // SIGINT (2) gives status 130; _exit skips static destructors and atexit handlers.
    _exit(128 + signal);
}

} // namespace

namespace Interrupts {

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

void blockInProcess()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void startWatcher()
{
    static std::once_flag started;
    // call_once makes repeated calls start no second thread.
    std::call_once(started, [] { std::thread(watch).detach(); });
}

void restoreTerminalOnInterrupt(int fd, const termios& saved)
{
    std::lock_guard<std::mutex> lock(terminalMutex);
    terminalFd = fd;
    terminalSettings = saved;
}

void forgetTerminal()
{
    std::lock_guard<std::mutex> lock(terminalMutex);
    terminalFd = -1;
}

} // namespace Interrupts
