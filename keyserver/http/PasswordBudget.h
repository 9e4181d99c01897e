#pragma once

#include "keyserver/http/ServerLimits.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

// Bounds what unauthenticated password checks cost: a token bucket per client address and
// one per account (a check takes a token from both, a successful one gives the account's
// back), and a cap on checks running at once, with a short bounded wait for a free slot.
// Buckets refill continuously, so nobody is locked out for longer than one refill interval
// after the guessing stops.
class PasswordBudget {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PasswordBudget(const ServerLimits& limits, Clock clock = std::chrono::steady_clock::now);

    // Permission for one password check; holds a running slot while it lives.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

        explicit operator bool() const { return budget != nullptr; }
        // Seconds the client should wait before trying again (refused tickets only).
        int retryAfter() const { return retrySeconds; }
        // The password was right: the attempt does not count against the account.
        void succeeded();

    private:
        friend class PasswordBudget;
        PasswordBudget* budget = nullptr;
        std::string account;
        int retrySeconds = 0;
    };

    // `account` is the lower-case login, or "" when the request names none.
    Ticket admit(const std::string& address, const std::string& account);

private:
    struct Bucket {
        double tokens = 0;
        std::chrono::steady_clock::time_point updated;
    };
    using Buckets = std::unordered_map<std::string, Bucket>;

    Bucket& bucket(Buckets& buckets, const std::string& key, double burst, double perMinute,
                   std::chrono::steady_clock::time_point now);
    static void prune(Buckets& buckets, double burst, double perMinute, std::chrono::steady_clock::time_point now);
    static void giveBack(Buckets& buckets, const std::string& key, double burst);
    void release();
    void refund(const std::string& account);

    ServerLimits limits;
    unsigned slots;
    Clock clock;
    std::mutex mutex;
    std::condition_variable freed;
    Buckets addresses;
    Buckets accounts;
    unsigned running = 0;
    unsigned waiting = 0;
};
