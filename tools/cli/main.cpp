/*
 * Entry point of velmora-cli. It blocks the stop signals before any thread starts, and runs the
 * key agent when called as "--agent-serve SECONDS". Otherwise it parses the arguments, answers
 * help, version and man page without Qt, and only for a real command creates the Qt core
 * application and runs VelmoraCli. A parse error exits 2, and an exception escaping the command
 * exits 1.
 */
#include "tools/cli/CliHelp.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/Interrupts.h"
#include "tools/cli/KeyAgent.h"
#include "tools/cli/VelmoraCli.h"

#include <QCoreApplication>
#include <QMetaType>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Before any thread exists: every thread inherits the block (see Interrupts).
    Interrupts::blockInProcess();

    // The key agent started by "unlock" (see KeyAgent).
    if (argc == 3 && std::string(argv[1]) == "--agent-serve")
        return KeyAgent::serve(std::atoll(argv[2]));

    std::vector<std::string> arguments(argv + 1, argv + argc);
    CliOptions options;
    if (const auto error = CliOptions::parse(arguments, options)) {
        std::cerr << "velmora-cli: " << *error << "\n" << CliHelp::hint();
        return 2;
    }
    switch (options.action) {
    case CliOptions::Action::Help:
        std::cout << (options.helpTopic.empty() ? CliHelp::usage() : CliHelp::command(options.helpTopic));
        // Exits 1 when writing to standard output failed, for example on a closed pipe.
        return std::cout.flush() ? 0 : 1;
    case CliOptions::Action::Version:
        std::cout << "velmora-cli " << VELMORA_VERSION << std::endl;
        return std::cout ? 0 : 1;
    case CliOptions::Action::ManPage:
        std::cout << CliHelp::manPage(VELMORA_VERSION);
        return std::cout.flush() ? 0 : 1;
    case CliOptions::Action::Run:
        break;
    }

    // The Qt application is made only for a real command. Registering std::string lets it pass
    // through queued Qt signal connections between threads.
    QCoreApplication app(argc, argv);
    qRegisterMetaType<std::string>("std::string");
    try {
        VelmoraCli cli(options);
        return cli.run();
    } catch (const std::exception& error) {
        std::cerr << "velmora-cli: " << error.what() << std::endl;
        return 1;
    }
}
