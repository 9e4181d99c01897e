// Linux directories:
//   VELMORA_HOME set      -> that one directory holds data and assets (portable
//                            installs and tests), like the Windows installation
//                            directory; downloads go to its "cache/" subdirectory.
//   data                  -> $XDG_DATA_HOME/velmora/ (default ~/.local/share/velmora/), mode 0700
//   assets                -> <exe dir>/../share/velmora/, or the executable's directory
//                            when that does not exist (a build tree)
//   cache                 -> $XDG_CACHE_HOME/velmora/ (default ~/.cache/velmora/)
//   separator             -> "/" (a backslash is a file-name character on Linux)
#ifndef _WIN32

#include "platform/Paths.h"
#include "platform/PosixSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// VELMORA_HOME as an absolute directory with separator; "" when unset.
std::string velmoraHome()
{
    const char* value = std::getenv("VELMORA_HOME");
    if (!value || !*value)
        return {};
    std::string home = value;
    if (home[0] != '/') {
        // Anchor a relative value now so a later change of directory does not move it.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            home = posix::withSeparator(cwd) + home;
    }
    return posix::withSeparator(home);
}

bool isDirectory(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A per-user directory under an XDG base, created private when missing.
std::string userDirectory(const char* envName, const char* fallbackUnderHome)
{
    std::string base = posix::xdgBaseDirectory(envName, fallbackUnderHome);
    if (base.empty())
        return executableDirectory();
    const std::string dir = posix::withSeparator(base) + "velmora/";
    posix::makeDirectories(dir, 0700);
    return dir;
}

} // namespace

std::string dataDirectory()
{
    const std::string home = velmoraHome();
    if (!home.empty()) {
        posix::makeDirectories(home, 0700);
        return home;
    }
    return userDirectory("XDG_DATA_HOME", ".local/share");
}

std::string assetDirectory()
{
    const std::string home = velmoraHome();
    if (!home.empty())
        return home;
    return programAssetDirectory();
}

std::string programAssetDirectory()
{
    const std::string exeDir = executableDirectory();
    if (exeDir.empty())
        return exeDir;
    const std::string installed = exeDir + "../share/velmora/";
    return isDirectory(installed) ? installed : exeDir;
}

std::string cacheDirectory()
{
    const std::string home = velmoraHome();
    if (!home.empty()) {
        const std::string dir = home + "cache/";
        posix::makeDirectories(dir, 0700);
        return dir;
    }
    return userDirectory("XDG_CACHE_HOME", ".cache");
}

std::string executableDirectory()
{
    const std::string exe = posix::readLink("/proc/self/exe");
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    return exe.substr(0, slash + 1);
}

std::string joinPath(const std::string& dirWithSeparator, const std::string& name)
{
    if (dirWithSeparator.empty() || dirWithSeparator.back() == '/')
        return dirWithSeparator + name;
    return dirWithSeparator + '/' + name;
}

char pathSeparator()
{
    return '/';
}

std::string dataDirectoryTag()
{
    const std::string home = velmoraHome();
    if (home.empty())
        return {};
    // FNV-1a: stable across processes and builds.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : home) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char text[18];
    std::snprintf(text, sizeof text, "_%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace platform

#endif
