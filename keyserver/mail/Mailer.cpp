/*
 * Puts outgoing mail in the store's outbox and delivers it from one background thread, or writes
 * it to the log when mail is disabled. send stores the message, sets queued and signals wake. run
 * repeats deliverDue and then waits on wake for up to a second. mutex guards stopping and queued.
 * Messages sent before start wait in the store, and stop, which the destructor also calls, joins
 * the thread.
 */
#include "keyserver/mail/Mailer.h"

#include "keyserver/mail/MailMessage.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {
constexpr long long longestPauseSeconds = 3600;

// Log text on one line: control characters would let a name or message forge log lines.
std::string oneLine(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    return out;
}
} // namespace

Mailer::Mailer(KeyStore& s, MailSettings m, RequestLog& l)
    : store(s)
    , settings(std::move(m))
    , log(l)
    , sender(settings)
{
}

Mailer::~Mailer()
{
    stop();
}

void Mailer::send(const std::string& recipient, const std::string& subject, const std::string& body)
{
    // Disabled: the whole message becomes one log event, with each body line on its own indented
    // row and cleaned by oneLine so it cannot forge a log entry.
    if (!settings.enabled) {
        std::string lines = "mail to " + oneLine(recipient) + " (no [mail] section, not sent): " + oneLine(subject);
        std::string line;
        for (char c : body + "\n") {
            if (c == '\n') {
                lines += "\n    | " + oneLine(line);
                line.clear();
            } else {
                line += c;
            }
        }
        log.event(lines);
        return;
    }
    // The row is stored before queued is set, so the thread that wakes finds it.
    store.queueMail(recipient, subject, body);
    {
        std::lock_guard<std::mutex> lock(mutex);
        queued = true;
    }
    wake.notify_all();
}

void Mailer::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!settings.enabled || worker.joinable())
        return;
    stopping = false;
    worker = std::thread([this] { run(); });
}

void Mailer::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

int Mailer::deliverDue()
{
    int sent = 0;
    for (const MailRecord& mail : store.dueMail(20)) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Checked before each message, so stop does not wait for a whole batch of SMTP
            // sessions.
            if (stopping)
                break;
        }
        const std::string message =
            MailMessage::compose(settings.from, mail.recipient, mail.subject, mail.body, std::time(nullptr));
        const std::string error = sender.send(mail.recipient, message);
        if (error.empty()) {
            store.mailSent(mail.id);
            log.event("mail " + std::to_string(mail.id) + " sent to " + oneLine(mail.recipient));
            ++sent;
            continue;
        }
        const int attempts = mail.attempts + 1;
        if (attempts >= settings.maxAttempts) {
            store.mailFailed(mail.id, error, -1);
            log.event("mail " + std::to_string(mail.id) + " to " + oneLine(mail.recipient) + " GIVEN UP after " +
                      std::to_string(attempts) + " attempts: " + oneLine(error));
            continue;
        }
        // pause = retrySeconds × 2^(attempts−1), capped at an hour. With 60 s this gives 60, 120,
        // 240 and so on, and attempt 7's 3840 becomes 3600. Doubling stops at the cap, so it
        // cannot overflow.
        long long pause = settings.retrySeconds;
        for (int i = 1; i < attempts && pause < longestPauseSeconds; ++i)
            pause *= 2;
        pause = std::min(pause, longestPauseSeconds);
        store.mailFailed(mail.id, error, pause);
        log.event("mail " + std::to_string(mail.id) + " to " + oneLine(mail.recipient) + " not delivered (attempt " +
                  std::to_string(attempts) + ", next in " + std::to_string(pause) + " s): " + oneLine(error));
    }
    return sent;
}

void Mailer::run()
{
    for (;;) {
        // Exceptions are logged and the loop goes on, so a store error does not end the thread.
        try {
            deliverDue();
        } catch (const std::exception& e) {
            log.event(std::string("mail delivery failed: ") + oneLine(e.what()));
        } catch (...) {
            log.event("mail delivery failed");
        }
        std::unique_lock<std::mutex> lock(mutex);
        // Due messages are looked for every second; a new message wakes the thread at once.
        wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping || queued; });
        if (stopping)
            return;
        queued = false;
    }
}
