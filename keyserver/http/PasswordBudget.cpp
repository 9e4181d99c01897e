/*
 * Meters password checks. admit refills the client address's bucket and, when an account is named,
 * that account's bucket, takes a token from each, then claims one of a fixed number of running
 * slots, waiting briefly when all are taken. The returned Ticket owns the slot until it is
 * destroyed and calls release then; succeeded gives the account's token back. One mutex guards
 * both bucket maps and the running and waiting counts.
 */
#include "keyserver/http/PasswordBudget.h"

#include <algorithm>
#include <cmath>

namespace {
// Past this many remembered clients or accounts, buckets that are full again are dropped:
// a full bucket is the same as none.
constexpr std::size_t pruneAbove = 10000;
// One token, with room for the rounding of the refill arithmetic.
constexpr double oneToken = 1.0 - 1e-9;

// Tokens earned over `elapsed`: at 6 per minute, 30 seconds give 3.
double refill(double perMinute, std::chrono::steady_clock::duration elapsed)
{
    return perMinute / 60.0 * std::chrono::duration<double>(elapsed).count();
}

int secondsUntilToken(double tokens, double perMinute)
{
    // Seconds until the bucket holds one token, never under 1: 0.25 tokens at 6 per minute need
    // 0.75 × 10 = 7.5, rounded up to 8.
    return std::max(1, static_cast<int>(std::ceil((1.0 - tokens) * 60.0 / perMinute)));
}
} // namespace

PasswordBudget::PasswordBudget(const ServerLimits& l, Clock c)
    : limits(l)
    , slots(l.passwordSlots())
    , clock(std::move(c))
{
}

PasswordBudget::Ticket::Ticket(Ticket&& other) noexcept
    : budget(other.budget)
    , account(std::move(other.account))
    , retrySeconds(other.retrySeconds)
{
    // Only the moved-to ticket releases the slot.
    other.budget = nullptr;
}

PasswordBudget::Ticket::~Ticket()
{
    if (budget)
        budget->release();
}

void PasswordBudget::Ticket::succeeded()
{
    if (budget && !account.empty())
        budget->refund(account);
    // Cleared so that a second call refunds nothing.
    account.clear();
}

PasswordBudget::Bucket& PasswordBudget::bucket(Buckets& buckets, const std::string& key, double burst, double perMinute,
                                               std::chrono::steady_clock::time_point now)
{
    if (buckets.size() > pruneAbove)
        prune(buckets, burst, perMinute, now);
    // A new key starts full; emplace leaves an existing bucket as it is, which is then refilled
    // for the time since its last update and capped at burst.
    const auto inserted = buckets.emplace(key, Bucket{burst, now});
    Bucket& b = inserted.first->second;
    b.tokens = std::min(burst, b.tokens + refill(perMinute, now - b.updated));
    b.updated = now;
    return b;
}

void PasswordBudget::prune(Buckets& buckets, double burst, double perMinute, std::chrono::steady_clock::time_point now)
{
    for (auto it = buckets.begin(); it != buckets.end();) {
        // A bucket that would be full by now is dropped, since a new one starts full anyway.
        if (it->second.tokens + refill(perMinute, now - it->second.updated) >= burst)
            it = buckets.erase(it);
        else
            ++it;
    }
}

PasswordBudget::Ticket PasswordBudget::admit(const std::string& address, const std::string& account)
{
    Ticket ticket;
    std::unique_lock<std::mutex> lock(mutex);
    const auto now = clock();
    Bucket& byAddress = bucket(addresses, address, limits.addressBurst, limits.addressPerMinute, now);
    Bucket* byAccount =
        account.empty() ? nullptr : &bucket(accounts, account, limits.accountBurst, limits.accountPerMinute, now);
    // Refused with no token taken; the wait is the longer of the two buckets' waits.
    if (byAddress.tokens < oneToken || (byAccount && byAccount->tokens < oneToken)) {
        int wait = byAddress.tokens < oneToken ? secondsUntilToken(byAddress.tokens, limits.addressPerMinute) : 1;
        if (byAccount && byAccount->tokens < oneToken)
            wait = std::max(wait, secondsUntilToken(byAccount->tokens, limits.accountPerMinute));
        ticket.retrySeconds = wait;
        return ticket;
    }
    byAddress.tokens -= 1;
    if (byAccount)
        byAccount->tokens -= 1;

    // A slot for the computation itself. At most as many checks wait as may run, so waiting
    // checks never tie up the threads that serve everything else.
    // A check refused here computed nothing, so its tokens go back.
    if (running >= slots) {
        bool got = false;
        // Waits only when fewer than `slots` checks already wait and a wait is configured;
        // wait_for returns false if the slots are still all taken when passwordWait runs out.
        if (waiting < slots && limits.passwordWait.count() > 0) {
            ++waiting;
            got = freed.wait_for(lock, limits.passwordWait, [&] { return running < slots; });
            --waiting;
        }
        if (!got) {
            giveBack(addresses, address, limits.addressBurst);
            // With an empty account giveBack finds no bucket and does nothing.
            giveBack(accounts, account, limits.accountBurst);
            ticket.retrySeconds = 1;
            return ticket;
        }
    }
    ++running;
    ticket.budget = this;
    ticket.account = account;
    return ticket;
}

void PasswordBudget::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
    }
    // Notified after unlocking, waking one admit that waits for a slot.
    freed.notify_one();
}

void PasswordBudget::refund(const std::string& account)
{
    std::lock_guard<std::mutex> lock(mutex);
    giveBack(accounts, account, limits.accountBurst);
}

void PasswordBudget::giveBack(Buckets& buckets, const std::string& key, double burst)
{
    const auto it = buckets.find(key);
    // A key pruned in the meantime gets nothing back.
    if (it != buckets.end())
        it->second.tokens = std::min(burst, it->second.tokens + 1);
}
