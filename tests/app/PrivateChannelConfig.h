#pragma once

#include "platform/DataProtection.h"
#include "platform/Paths.h"

#include <atomic>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/UserSharedRecord.h"

// Writes a protected localconfig.ini whose channel names are unique to this test, so tests
// never share a segment with each other or with a running Velmora. Removes the segment
// when destroyed. Needs a private XDG_CONFIG_HOME (the protection key) to be in effect.
class PrivateChannelConfig {
public:
    PrivateChannelConfig(const std::string& path, int segmentSize = 10240)
        : file(path)
    {
        static std::atomic<int> counter{0};
        name = "_velmora_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        const std::string ini = "[users]\ncount = 0\n[style]\ncurrentsty = blue.css\n[urls]\napiurl = localhost\n"
                                "[programconfigs]\nsharedmemsize = " +
            std::to_string(segmentSize) +
            "\n"
            "sharedmemname = " +
            name +
            "\n"
            "isrunningidicatorname = _gd_S_I_R\ncrushedindicatorname = _c\n"
            "commandVectorName=_commands\n";
        const auto blob = platform::protectData(ini);
        if (blob)
            std::ofstream(path, std::ios::binary) << *blob;
    }
    ~PrivateChannelConfig()
    {
        const std::string base = name + "_" + std::to_string(getuid());
        ::unlink(platform::UserSharedRecord::locationFor(base).c_str());
        ::unlink(platform::UserSharedRecord::locationFor(base + platform::dataDirectoryTag()).c_str());
    }
    PrivateChannelConfig(const PrivateChannelConfig&) = delete;
    PrivateChannelConfig& operator=(const PrivateChannelConfig&) = delete;

    const std::string& path() const { return file; }

private:
    std::string file;
    std::string name;
};
