#pragma once

#include "keyserver/mail/MailSettings.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/http/RequestLog.h"
#include "keyserver/mail/SmtpSender.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The server's outgoing e-mail. With a [mail] section, messages wait in the database's
// outbox and a thread of their own delivers them, off the request path: a failed attempt is
// logged and tried again later (the pause doubling from retry_seconds up to an hour) until
// max_attempts, and a message given up is logged as such. Without it, messages go to the log.
class Mailer {
public:
    Mailer(KeyStore& store, MailSettings settings, RequestLog& log);
    ~Mailer();

    Mailer(const Mailer&) = delete;
    Mailer& operator=(const Mailer&) = delete;

    // `recipient` is an address the caller has checked.
    void send(const std::string& recipient, const std::string& subject, const std::string& body);

    // Starts and stops the delivery thread (no-ops without a [mail] section).
    void start();
    void stop();

    // One delivery pass over the messages that are due; the number sent.
    int deliverDue();

private:
    void run();

    KeyStore& store;
    MailSettings settings;
    RequestLog& log;
    SmtpSender sender;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool queued = false;
    std::thread worker;
};
