#include "keyserver/http/PasswordBudget.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

// A budget on a clock the test moves by hand.
class PasswordBudgetTest : public ::testing::Test {
protected:
    PasswordBudgetTest()
    {
        limits.addressBurst = 4;
        limits.addressPerMinute = 6; // one every 10 s
        limits.accountBurst = 2;
        limits.accountPerMinute = 2; // one every 30 s
        limits.passwordConcurrency = 1;
        limits.passwordWait = 0ms;
    }
    PasswordBudget budget()
    {
        return PasswordBudget(limits, [this] { return now; });
    }
    // A check that ends at once, with the given outcome; true when it was admitted.
    static bool check(PasswordBudget& b, const std::string& address, const std::string& account, bool right = false)
    {
        auto ticket = b.admit(address, account);
        if (ticket && right)
            ticket.succeeded();
        return static_cast<bool>(ticket);
    }

    ServerLimits limits;
    std::chrono::steady_clock::time_point now{};
};

TEST_F(PasswordBudgetTest, EachAddressAndEachAccountHasItsOwnBucket)
{
    auto b = budget();
    EXPECT_TRUE(check(b, "10.0.0.1", "a"));
    EXPECT_TRUE(check(b, "10.0.0.1", "a"));
    // The account is used up, from any address; the address still has tokens for others.
    const auto refused = b.admit("10.0.0.2", "a");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.retryAfter(), 30);
    EXPECT_TRUE(check(b, "10.0.0.1", "b"));
    EXPECT_TRUE(check(b, "10.0.0.1", ""));
    // Four checks used the address up, whatever the account.
    const auto byAddress = b.admit("10.0.0.1", "c");
    EXPECT_FALSE(byAddress);
    EXPECT_EQ(byAddress.retryAfter(), 10);
    EXPECT_TRUE(check(b, "10.0.0.3", "c"));
}

TEST_F(PasswordBudgetTest, BucketsRefillSoNobodyIsLockedOutForLong)
{
    auto b = budget();
    EXPECT_TRUE(check(b, "10.0.0.1", "owner"));
    EXPECT_TRUE(check(b, "10.0.0.2", "owner"));
    EXPECT_FALSE(check(b, "10.0.0.9", "owner"));
    now += 29s;
    EXPECT_FALSE(check(b, "10.0.0.9", "owner"));
    now += 2s;
    EXPECT_TRUE(check(b, "10.0.0.9", "owner"));
    // Hours later the bucket is full again, not more.
    now += 10h;
    EXPECT_TRUE(check(b, "10.0.0.5", "owner"));
    EXPECT_TRUE(check(b, "10.0.0.6", "owner"));
    EXPECT_FALSE(check(b, "10.0.0.7", "owner"));
}

TEST_F(PasswordBudgetTest, RightPasswordsDoNotUseTheAccountUp)
{
    auto b = budget();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(check(b, "10.0.0." + std::to_string(i), "owner", /*right=*/true));
    EXPECT_TRUE(check(b, "10.0.0.8", "owner"));
    EXPECT_TRUE(check(b, "10.0.0.8", "owner"));
    EXPECT_FALSE(check(b, "10.0.0.8", "owner"));
}

TEST_F(PasswordBudgetTest, ChecksBeyondTheCapWaitBrieflyOrAreRefused)
{
    limits.addressBurst = limits.accountBurst = 100;
    auto b = budget();
    {
        auto running = b.admit("10.0.0.1", "a");
        ASSERT_TRUE(running);
        const auto refused = b.admit("10.0.0.2", "b");
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.retryAfter(), 1);
    }
    EXPECT_TRUE(check(b, "10.0.0.2", "b"));

    // With a wait, a check gets the slot as soon as the running one ends.
    limits.passwordWait = 10s;
    auto waiting = budget();
    auto running = std::make_unique<PasswordBudget::Ticket>(waiting.admit("10.0.0.1", "a"));
    auto second = std::async(std::launch::async, [&] { return check(waiting, "10.0.0.2", "b"); });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    running.reset();
    EXPECT_TRUE(second.get());
}
