/*
 * Reads the program's own options from the argument list and strips them from what is forwarded as
 * a file command. Both functions skip the token after any argument starting "-f", so a path never
 * counts as an option.
 */
#include "app/LaunchOptions.h"

namespace {
bool isOwnOption(const std::string& argument)
{
    return argument == "--help" || argument == "-h" || argument == "--version" || argument == "--verbose";
}
} // namespace

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments)
{
    LaunchOptions options;
    // Index 0 is the program and is skipped.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A path after "-f" is never an option, whatever it looks like.
        if (argument.size() >= 2 && argument[0] == '-' && argument[1] == 'f') {
            ++i;
            continue;
        }
        // Options may appear anywhere and repeat; once set, a flag stays true.
        options.help = options.help || argument == "--help" || argument == "-h";
        options.version = options.version || argument == "--version";
        options.verbose = options.verbose || argument == "--verbose";
    }
    return options;
}

std::vector<std::string> LaunchOptions::fileCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Example: ["velmora", "--verbose", "--encrypt", "-f", "--help"] gives ["velmora",
        // "--encrypt", "-f", "--help"].
        if (i > 0 && argument.size() >= 2 && argument[0] == '-' && argument[1] == 'f') {
            kept.push_back(argument);
            // A final "-f" without a path is kept on its own.
            if (i + 1 < arguments.size())
                kept.push_back(arguments[++i]);
            continue;
        }
        if (i == 0 || !isOwnOption(argument))
            kept.push_back(argument);
    }
    return kept;
}

std::string LaunchOptions::usage()
{
    return "Usage: velmora [--verbose] [COMMAND -f FILE...]\n"
           "Encrypts files on this computer and shares the right to decrypt them, by e-mail\n"
           "address, through a key server. Without a command it starts the tray program and\n"
           "asks for the sign-in; with one, a running Velmora carries it out (the file\n"
           "managers' menu uses these):\n"
           "  --encrypt -f FILE        encrypt FILE and ask whom to share it with\n"
           "  --bunch-encrpt -f FILE... encrypt the files, without asking\n"
           "  --decrypt -f FILE.velm   decrypt FILE.velm next to it\n"
           "  --double-click -f FILE.velm  decrypt and open it\n"
           "  --manag-access -f FILE.velm  grant access to your file\n"
           "  --go-to-ptoral -f FILE.velm  show who may open it on the key server's portal\n"
           "Options:\n"
           "  --verbose                also print what the program does on standard error\n"
           "  -h, --help               print this help and exit\n"
           "  --version                print the version and exit\n"
           "velmora-cli does the same on a terminal, without windows.\n";
}
