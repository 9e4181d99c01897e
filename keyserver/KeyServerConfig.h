#pragma once

#include "keyserver/http/ListenAddress.h"
#include "keyserver/http/ServerLimits.h"
#include "keyserver/mail/MailSettings.h"
#include "keyserver/sites/SiteSettings.h"

#include <chrono>
#include <string>
#include <vector>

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
//
// The sections each part reads are its own settings (SiteSettings and what it derives from,
// ListenAddress, MailSettings, ServerLimits); this adds the listeners, TLS and the load.
struct KeyServerConfig : SiteSettings {
    ListenAddress api;
    ListenAddress download;
    std::string certificateFile;
    std::string privateKeyFile;
    // How often a running server removes expired sign-ups and idle API keys (not read from
    // the file: an hour is fine against limits counted in days; tests make it short).
    std::chrono::seconds purgeInterval{3600};
    MailSettings mail;
    ServerLimits limits;
    // [proxy] trusted: the load balancers whose connections start with a PROXY protocol v2
    // header naming the client (addresses in canonical text form); a connection from any
    // other address is its own client.
    std::vector<std::string> trustedProxies;

    // Reads and checks a configuration file; throws std::runtime_error with a message that
    // names the file and the problem.
    static KeyServerConfig load(const std::string& path);
};
