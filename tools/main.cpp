/*
 * Runs VelmoraTool on the arguments after the program name, with the standard streams, and returns
 * its status as the exit code.
 */
#include "tools/VelmoraTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = VelmoraTool().run(args, std::cin, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
