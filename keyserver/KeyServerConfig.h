#pragma once

#include "keyserver/ServerLimits.h"

#include <string>

// One "host:port" a listener binds to.
struct ListenAddress {
    std::string host = "127.0.0.1";
    unsigned short port = 0;

    // "127.0.0.1:8443", "[::1]:8443", "localhost:8443"; throws std::invalid_argument otherwise.
    static ListenAddress parse(const std::string& text);
    std::string text() const;
    // "https://host:port/"
    std::string httpsUrl() const;
};

// The server's INI configuration file:
//
//   [api]       listen = 127.0.0.1:PORT
//   [portal]    listen = 127.0.0.1:PORT
//   [download]  listen = 127.0.0.1:PORT   directory = installers
//   [tls]       certificate = server.pem  key = server.key
//   [storage]   database = keyserver.db
//   [accounts]  auto_verify = true|false   password_iterations = 200000
//   [versions]  windows_version = 1.2.0.4  windows_link = VelmoraInstaller.exe
//   [limits]    timeouts, sizes, connections and password budget (see ServerLimits)
//
// Relative paths are taken relative to the directory of the configuration file.
struct KeyServerConfig {
    static constexpr int minimumPasswordIterations = 200000;

    ListenAddress api;
    ListenAddress portal;
    ListenAddress download;
    std::string certificateFile;
    std::string privateKeyFile;
    std::string databaseFile;
    std::string downloadDirectory;
    bool autoVerify = false;
    int passwordIterations = minimumPasswordIterations;
    std::string windowsVersion = "invalid_version";
    std::string windowsLink = "VelmoraInstaller.exe";
    ServerLimits limits;

    // Reads and checks a configuration file; throws std::runtime_error with a message that
    // names the file and the problem.
    static KeyServerConfig load(const std::string& path);
};
