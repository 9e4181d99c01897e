/*
 * Returns platform::dataDirectory(), with any exception it throws turned into an empty string.
 */
#include "config/InstallationDirectory.h"

#include "platform/Paths.h"

std::string InstallationDirectory()
{
    try {
        return platform::dataDirectory();
    } catch (...) {
        return {};
    }
}
