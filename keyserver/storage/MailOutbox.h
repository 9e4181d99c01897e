#pragma once

#include "keyserver/storage/StoreArea.h"
#include "keyserver/storage/StoreRecords.h"

#include <cstddef>
#include <string>
#include <vector>

// The mail outbox: messages wait until sent, attempts are counted.
class MailOutbox : protected StoreArea {
public:
    static constexpr long long mailClaimSeconds = 120;

    explicit MailOutbox(StoreCore& core);

    void queueMail(const std::string& recipient, const std::string& subject, const std::string& body);
    // Messages due for an attempt, oldest first, each claimed for mailClaimSeconds: until
    // mailSent or mailFailed, no other call (of this server or another) returns it.
    std::vector<MailRecord> dueMail(std::size_t limit);
    void mailSent(long long id);
    // Records a failed attempt; the message is tried again after `retryAfterSeconds`, or kept
    // as given up when that is negative.
    void mailFailed(long long id, const std::string& error, long long retryAfterSeconds);
    // Messages neither sent nor given up.
    int unsentMailCount();
};
