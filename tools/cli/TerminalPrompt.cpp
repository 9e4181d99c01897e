/*
 * Reads a secret line from the controlling terminal with echo turned off. The saved terminal
 * settings are registered with Interrupts so that an interrupt restores them; otherwise they are
 * restored and forgotten here after the read.
 */
#include "tools/cli/TerminalPrompt.h"

#include "tools/cli/Interrupts.h"

#include <fcntl.h>
#include <fstream>
#include <termios.h>
#include <unistd.h>

namespace TerminalPrompt {

std::string withoutEcho(const std::string& prompt)
{
    std::ifstream tty("/dev/tty");
    std::ofstream ttyOut("/dev/tty");
    if (!tty || !ttyOut)
        return std::string();
    ttyOut << prompt << std::flush;
    termios saved{};
    const int fd = open("/dev/tty", O_RDONLY);
    // When the terminal attributes cannot be read, the line is still read, but with echo left on.
    const bool haveTerminal = fd >= 0 && tcgetattr(fd, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        Interrupts::restoreTerminalOnInterrupt(fd, saved);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(tty, line);
    if (haveTerminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        Interrupts::forgetTerminal();
    }
    if (fd >= 0)
        close(fd);
    // The user's Enter was not echoed, so a newline is written to keep later output off the prompt
    // line.
    ttyOut << '\n' << std::flush;
    return line;
}

} // namespace TerminalPrompt
