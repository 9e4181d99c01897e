#pragma once

#include <string>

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
