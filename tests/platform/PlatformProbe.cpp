// Helper program for the platform tests: answers one question about the
// platform layer from wherever the test copied it.
//   asset-dir      prints assetDirectory()
//   version        prints installedVersion()
//   wait           sleeps until killed
//   is-velmora PID prints 1 or 0
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    if (command == "asset-dir") {
        std::printf("%s", platform::assetDirectory().c_str());
    } else if (command == "version") {
        std::printf("%s", platform::installedVersion().c_str());
    } else if (command == "wait") {
        for (;;)
            pause();
    } else if (command == "is-velmora" && argc == 3) {
        std::printf("%d", platform::isVelmoraProcess(std::stoull(argv[2])) ? 1 : 0);
    } else {
        return 2;
    }
    return 0;
}
