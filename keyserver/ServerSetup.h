#pragma once

#include <string>

// `velmora-keyserver init DIR`: writes a ready configuration for a local server into DIR
// (keyserver.ini, the local authority ca.pem that clients trust, server.pem and server.key
// for 127.0.0.1 and localhost, an empty installers directory).
class ServerSetup {
public:
    struct Ports {
        unsigned short api = 0; // 0: pick a free port
        unsigned short portal = 0;
        unsigned short download = 0;
    };

    // Returns the path of the written configuration. Refuses (std::runtime_error) to
    // overwrite an existing configuration.
    static std::string init(const std::string& directory, Ports ports);
};
