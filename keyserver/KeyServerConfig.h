#pragma once

#include "keyserver/ServerLimits.h"

#include <cstddef>
#include <chrono>
#include <string>
#include <vector>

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

// Outgoing e-mail over SMTP. Without a [mail] section messages are written to the log.
struct MailSettings {
    enum class Security { StartTls, ImplicitTls, None };

    bool enabled = false;
    std::string host;
    unsigned short port = 587;
    Security security = Security::StartTls;
    std::string user;
    std::string password; // read from password_file, never from the configuration itself
    std::string from;
    std::string caFile; // extra trusted authority for the SMTP server; empty: the system's
    int retrySeconds = 60; // first pause after a failed attempt, doubling up to an hour
    int maxAttempts = 30; // then the message is given up (and the log says so)
};

// The server's INI configuration file:
//
//   [api]       listen = 127.0.0.1:PORT
//   [portal]    listen = 127.0.0.1:PORT   public_url = https://velmora.example.org/ (behind a balancer)
//   [download]  listen = 127.0.0.1:PORT   directory = installers
//   [tls]       certificate = server.pem  key = server.key
//   [storage]   url = sqlite:keyserver.db | postgresql://user@host/database?passfile=FILE
//               (or, as before: database = keyserver.db)   connections = N
//   [accounts]  auto_verify = true|false   password_iterations = 200000
//               unverified_days = 7   api_key_idle_days = 30
//   [mail]      host = smtp.example.org  port = 587  security = starttls|tls|none
//               user = NAME  password_file = FILE  from = velmora@example.org
//               ca_file = FILE  retry_seconds = 60  max_attempts = 30
//   [versions]  windows_version = 1.2.0.4  windows_link = VelmoraInstaller.exe
//   [limits]    timeouts, sizes, connections and password budget (see ServerLimits)
//   [proxy]     trusted = ADDRESS, ...: load balancers that send the PROXY protocol v2
//
// Relative paths are taken relative to the directory of the configuration file.
struct KeyServerConfig {
    static constexpr int minimumPasswordIterations = 200000;

    ListenAddress api;
    ListenAddress portal;
    ListenAddress download;
    std::string portalPublicUrl; // the portal's address in mailed links; empty: its listen address
    std::string certificateFile;
    std::string privateKeyFile;
    std::string databaseFile; // the SQLite file; empty on PostgreSQL
    std::string storageUrl; // what KeyStore opens; empty: databaseFile
    std::size_t storageConnections = 0; // 0: the engine's default
    std::string downloadDirectory;
    bool autoVerify = false;
    int passwordIterations = minimumPasswordIterations;
    long long unverifiedSeconds = 7LL * 24 * 3600;
    long long apiKeyIdleSeconds = 30LL * 24 * 3600;
    long long invitationsPerDay = 20; // invitation mails one account may cause in a day
    // How often a running server removes expired sign-ups and idle API keys (not read from
    // the file: an hour is fine against limits counted in days; tests make it short).
    std::chrono::seconds purgeInterval{3600};
    MailSettings mail;
    std::string windowsVersion = "invalid_version";
    std::string windowsLink = "VelmoraInstaller.exe";
    ServerLimits limits;
    // [proxy] trusted: the load balancers whose connections start with a PROXY protocol v2
    // header naming the client (addresses in canonical text form); a connection from any
    // other address is its own client.
    std::vector<std::string> trustedProxies;

    // Reads and checks a configuration file; throws std::runtime_error with a message that
    // names the file and the problem.
    static KeyServerConfig load(const std::string& path);
    // The portal's address as users reach it (mailed links), ending in "/".
    std::string portalUrl() const { return portalPublicUrl.empty() ? portal.httpsUrl() : portalPublicUrl; }
    // The storage URL the server opens.
    std::string storage() const { return storageUrl.empty() ? databaseFile : storageUrl; }
};
