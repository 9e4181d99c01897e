#pragma once

#include "keyserver/mail/MailSettings.h"

#include <string>

// Sends one message to one recipient over SMTP with libcurl: STARTTLS (required, never
// skipped), implicit TLS or a plain connection, the server's certificate and name checked,
// optional log-in. Each call is one connection.
class SmtpSender {
public:
    explicit SmtpSender(MailSettings settings);

    // Empty on success, otherwise what went wrong (for the log).
    std::string send(const std::string& recipient, const std::string& message) const;

private:
    MailSettings settings;
};
