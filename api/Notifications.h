#pragma once

#include <cpprest/json.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class AccountKeys;
class RestApi;
class UserAccount;

// Polls the key server for open notifications while the user is signed in and answers each
// "create proxy key" with a re-encryption key from the signed-in user to the recipient. A
// notification that fails is left open on the server and handled again at the next poll.
class Notifications
{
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

private:
    bool waitForNextPoll();

    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    std::chrono::milliseconds pollInterval{std::chrono::seconds(5)};
    RestApi* restApi;
    std::unique_ptr<AccountKeys> ownedAccount;
    AccountKeys* account;
};
