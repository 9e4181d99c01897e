/*
 * Polls the key server's notifications on one worker thread and answers each "create proxy key"
 * notification with a re-encryption key made from the contact's public key. Start launches the
 * thread once. It waits pollInterval between polls and wakes early when acceptContactKey sets
 * pollNow or the destructor sets stopRequested; the mutex guards those flags and reportedChanges.
 * A contact whose key differs from the pinned one is reported once through onContactKeyChanged and
 * gets no key.
 */
#include "api/Notifications.h"

#include "api/AccountKeys.h"
#include "api/RestApi.h"
#include "pre/TextEncoding.h"

#include "api/UserAccountKeys.h"

#include <cpprest/asyncrt_utils.h>

Notifications::Notifications(RestApi* api, AccountKeys* keys)
    : restApi(api)
    , account(keys)
{
}

Notifications::Notifications(RestApi* api, UserAccount* userAccount)
    : restApi(api)
    , ownedAccount(std::make_unique<UserAccountKeys>(userAccount))
    , account(ownedAccount.get())
{
}

Notifications::~Notifications()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is set under the lock before notifying, so a poller about to wait cannot miss
        // it. join then waits for any poll in progress to finish.
        stopRequested = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void Notifications::setPollInterval(std::chrono::milliseconds interval)
{
    std::lock_guard<std::mutex> lock(mutex);
    pollInterval = interval;
}

void Notifications::Start()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second Start, or one after stopping, does nothing: there is at most one worker, and it is
    // never restarted.
    if (worker.joinable() || stopRequested)
        return;
    worker = std::thread([this] { Run(); });
}

bool Notifications::waitForNextPoll()
{
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, pollInterval, [this] { return stopRequested || pollNow; });
    // Clearing the flag means one acceptance causes exactly one early poll.
    pollNow = false;
    return !stopRequested;
}

void Notifications::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopRequested)
                return;
        }
        try {
            for (const auto& notification : restApi->GetNotifications()) {
                if (!notification.is_object() || !notification.has_field(U("action_type")))
                    continue;
                const web::json::value& kind = notification.at(U("action_type"));
                if (kind.is_string() && kind.as_string() == U("create proxy key"))
                    CreateProxyKey(notification);
            }
        } catch (...) {
            // One bad poll never ends the poller.
        }
        if (!waitForNextPoll())
            return;
    }
}

std::string Notifications::pinOwner() const
{
    return ContactPins::owner(account->login(), restApi->Urls().apiBase());
}

bool Notifications::acceptContactKey(const std::string& address)
{
    // The new key is pinned first; the early poll then answers the notification that is still open
    // with that key.
    if (!pins.accept(pinOwner(), address))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pollNow = true;
    }
    wake.notify_all();
    return true;
}

void Notifications::CreateProxyKey(const web::json::value& notification)
{
    try {
        const web::json::value& memo = notification.at(U("memo"));
        const std::string address = utility::conversions::to_utf8string(memo.at(U("email")).as_string());
        const std::string publicKey =
            base64Decode(utility::conversions::to_utf8string(memo.at(U("public_key")).as_string()));
        // Throws for a key outside the group of order r: no key is made for it at all.
        const std::string key = account->makeReEncryptionKey(publicKey);
        // Any verdict other than Changed goes on to send the key.
        if (pins.check(pinOwner(), address, publicKey) == ContactPins::Verdict::Changed) {
            const std::string offered = ContactPins::fingerprint(publicKey);
            bool report = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // set::insert returns false for a pair already seen. Each address and offered
                // fingerprint is therefore reported once in this object's lifetime, although the
                // notification comes back at every poll.
                report = reportedChanges.insert(address + "\n" + offered).second;
            }
            if (report && onContactKeyChanged) {
                const auto entry = pins.find(pinOwner(), address);
                // With no pin entry found, the pinned key is passed as "".
                onContactKeyChanged(address, entry ? entry->pinned : std::string(), offered);
            }
            return; // left open on the server until the user accepts the new key
        }
        // A copy is made because SendProxyKey takes a non-const reference, while the notification
        // is const here.
        web::json::value handled = notification;
        restApi->SendProxyKey(handled, key);
    } catch (const std::exception&) {
        // Left open on the server; retried at the next poll.
    }
}
