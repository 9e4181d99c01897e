// Linux desktop:
//   open a file -> xdg-open PATH, started without a shell (startProgram); the path
//                  is made absolute first so it can never be read as an option.
//   open a URL  -> xdg-open URL, for http and https addresses only.
#ifndef _WIN32

#include "platform/Desktop.h"
#include "platform/Files.h"
#include "platform/PosixSupport.h"
#include "platform/Processes.h"

#include <unistd.h>

namespace platform {

bool openWithDefaultApplication(const std::string& path)
{
    if (path.empty() || !fileExists(path))
        return false;
    std::string absolute = path;
    if (absolute[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        absolute = posix::withSeparator(cwd) + absolute;
    }
    return startProgram("xdg-open", {absolute});
}

bool openUrl(const std::string& url)
{
    if (!isWebUrl(url))
        return false;
    return startProgram("xdg-open", {url});
}

} // namespace platform

#endif
