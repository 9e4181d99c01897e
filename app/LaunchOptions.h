#pragma once

#include <string>
#include <vector>

// The options of the velmora program itself, read before anything else starts: --help and
// --version print and end the program (no display needed), --verbose turns on DebugLog. The
// rest of the command line (the file commands) is left for the command channel.
struct LaunchOptions {
    bool help = false;
    bool version = false;
    bool verbose = false;

    static LaunchOptions parse(const std::vector<std::string>& arguments);
    // The arguments without the program's own options (argument 0, the program, is kept).
    static std::vector<std::string> fileCommand(const std::vector<std::string>& arguments);
    static std::string usage();
};
