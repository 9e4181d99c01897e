#pragma once

#include <string>

namespace TerminalPrompt {

// Shows `prompt` on the controlling terminal and reads one line without echoing it; the
// terminal is restored afterwards, also on Ctrl-C. "" without a terminal.
std::string withoutEcho(const std::string& prompt);

} // namespace TerminalPrompt
