#pragma once

#include "api/ContactPins.h"

#include <cpprest/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class AccountKeys;
class RestApi;
class UserAccount;

// Polls the key server for open notifications while the user is signed in and answers each
// "create proxy key" with a re-encryption key from the signed-in user to the recipient. A
// notification that fails is left open on the server and handled again at the next poll.
//
// The recipient's public key must lie in the group of order r, and it is pinned to the
// recipient's address the first time a key is made for it (ContactPins). When the server
// later names another key for that address, no key is made: onContactKeyChanged reports it
// (once per offered key and run) and the notification stays open until the user accepts
// the new key (acceptContactKey, or "velmora-cli contacts --accept").
class Notifications {
public:
    Notifications(RestApi* restApi, AccountKeys* account);
    Notifications(RestApi* restApi, UserAccount* account);
    // Stops the poller (within a second, plus the request in flight) and joins it.
    ~Notifications();

    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // Starts the polling thread; later calls do nothing.
    void Start();
    // The polling loop: one poll, then the poll interval (interruptible), until stopped.
    void Run();
    // Handles one "create proxy key" notification.
    void CreateProxyKey(const web::json::value& notification);

    void setPollInterval(std::chrono::milliseconds interval);

    // Trusts the key the server now names for `address` and polls again at once. False when
    // no changed key waits for that address.
    bool acceptContactKey(const std::string& address);
    // The pins of the signed-in account.
    ContactPins& contactPins() { return pins; }
    // The account the pins of this session belong to.
    std::string pinOwner() const;

    // A changed key for a pinned address (poller thread): the address and the pinned and
    // offered fingerprints.
    std::function<void(const std::string& address, const std::string& pinned, const std::string& offered)>
        onContactKeyChanged;

private:
    bool waitForNextPoll();

    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    bool pollNow = false;
    std::set<std::string> reportedChanges;
    std::chrono::milliseconds pollInterval{std::chrono::seconds(5)};
    RestApi* restApi;
    std::unique_ptr<AccountKeys> ownedAccount;
    AccountKeys* account;
    ContactPins pins;
};
