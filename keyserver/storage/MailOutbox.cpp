/*
 * Keeps outgoing mail in the mail_outbox table. queueMail adds a message that is due from the
 * moment it is queued. dueMail claims due waiting messages by moving their next_attempt ahead by
 * mailClaimSeconds, and the sender then reports each one with mailSent or mailFailed. A message
 * stays 'waiting' until it becomes 'sent' or 'given up', and only waiting messages are counted.
 * Each call leases its own connection and runs a single statement, so no state is kept in memory
 * between calls.
 */
#include "keyserver/storage/MailOutbox.h"

#include "keyserver/storage/StorageStatement.h"

#include <algorithm>

MailOutbox::MailOutbox(StoreCore& storeCore)
    : StoreArea(storeCore)
{
}

void MailOutbox::queueMail(const std::string& recipient, const std::string& subject, const std::string& body)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // next_attempt is set to the current time, so the next dueMail can pick the message up.
    StorageStatement s(c, "INSERT INTO mail_outbox(recipient, subject, body, next_attempt) VALUES(?, ?, ?, ?)");
    s.bind(1, recipient).bind(2, subject).bind(3, body).bind(4, now()).run();
}

std::vector<MailRecord> MailOutbox::dueMail(std::size_t limit)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // The messages are claimed in the same statement: a second server on the database skips
    // them until the claim runs out (a sender that died leaves them to the others).
    StorageStatement s(
        c,
        "UPDATE mail_outbox SET next_attempt = ?1 + ?3 "
        "WHERE state = 'waiting' AND next_attempt <= ?1 AND id IN "
        "(SELECT id FROM mail_outbox WHERE state = 'waiting' AND next_attempt <= ?1 ORDER BY id LIMIT ?2) "
        "RETURNING id, recipient, subject, body, attempts");
    // ?1 is now, ?2 the limit and ?3 the claim. With now 1000 and a claim of 120, the claimed rows
    // get next_attempt 1120, and any dueMail before 1120 skips them. The outer WHERE repeats the
    // due test, so the update only touches rows that still pass it.
    s.bind(1, now()).bind(2, static_cast<long long>(limit)).bind(3, mailClaimSeconds);
    std::vector<MailRecord> out;
    while (s.step())
        out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3), static_cast<int>(s.integer(4))});
    // RETURNING promises no row order, so sorting by id restores the oldest-first order that the
    // subquery chose.
    std::sort(out.begin(), out.end(), [](const MailRecord& a, const MailRecord& b) { return a.id < b.id; });
    return out;
}

void MailOutbox::mailSent(long long id)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    // The earlier error is cleared, so a sent message keeps no last_error from a failed try.
    StorageStatement s(
        c, "UPDATE mail_outbox SET state = 'sent', attempts = attempts + 1, last_error = NULL WHERE id = ?");
    s.bind(1, id).run();
}

void MailOutbox::mailFailed(long long id, const std::string& error, long long retryAfterSeconds)
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c,
                       "UPDATE mail_outbox SET attempts = attempts + 1, last_error = ?, next_attempt = ?, "
                       "state = CASE WHEN ? < 0 THEN 'given up' ELSE 'waiting' END WHERE id = ?");
    // A delay of 300 sets next_attempt to now+300 and state 'waiting'. A delay of -1 clamps
    // next_attempt to now and sets 'given up', so dueMail never returns the message again.
    s.bind(1, error).bind(2, now() + std::max(0LL, retryAfterSeconds)).bind(3, retryAfterSeconds).bind(4, id).run();
}

int MailOutbox::unsentMailCount()
{
    auto lease = pool.acquire();
    StorageConnection& c = *lease;
    StorageStatement s(c, "SELECT count(*) FROM mail_outbox WHERE state = 'waiting'");
    // count(*) always yields exactly one row, so the result of step needs no check.
    s.step();
    return static_cast<int>(s.integer(0));
}
