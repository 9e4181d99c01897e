// Linux installed version: the text of the file VERSION that the installation
// places next to the assets (assetDirectory() + "VERSION"), without surrounding
// blanks; "" when the file is absent or empty.
#ifndef _WIN32

#include "platform/Version.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace platform {

std::string installedVersion()
{
    const auto text = readFile(joinPath(assetDirectory(), "VERSION"));
    if (!text)
        return {};
    const auto first = text->find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text->find_last_not_of(" \t\r\n");
    const std::string version = text->substr(first, last - first + 1);
    // A version is one line; anything else is not a version record.
    if (version.find_first_of("\r\n") != std::string::npos)
        return {};
    return version;
}

} // namespace platform

#endif
