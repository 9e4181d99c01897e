#include "tools/cli/CliOptions.h"
#include "tools/cli/VelmoraCli.h"

#include <QCoreApplication>
#include <QMetaType>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // serve blocks SIGINT and SIGTERM itself; everything else runs before threads exist.
    QCoreApplication app(argc, argv);
    qRegisterMetaType<std::string>("std::string");

    std::vector<std::string> arguments(argv + 1, argv + argc);
    CliOptions options;
    if (const auto error = CliOptions::parse(arguments, options)) {
        std::cerr << "velmora-cli: " << *error << "\n" << CliOptions::usage();
        return 2;
    }
    try {
        VelmoraCli cli(options);
        return cli.run();
    } catch (const std::exception& error) {
        std::cerr << "velmora-cli: " << error.what() << std::endl;
        return 1;
    }
}
