#pragma once

#include "api/DelayedRequest.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SqliteDatabase;

// Requests kept in the SQLite database "delayedRequests" (table "log") until the server
// accepts them. Rows are never deleted: an accepted row is marked posted, and a row the server
// will never accept is marked failed with its reason and not sent again. The file keeps the
// layout older installations wrote (columns are only ever added), so a database left by an
// earlier run is picked up as is. Each row records who queued it ("account_id", "server"); a
// row of the older format has neither until the first account signs in and adopts it.
//
// The sending loop runs on its own thread once started. It sends pending rows in ROWID order;
// with nothing pending it sleeps until a row is queued (at most `idlePoll`, so rows queued by
// another process are found too). A row that could not be sent waits longer before each new
// attempt, doubling from `idlePoll` up to `maxBackoff`; the back-off is per row, so one failing
// row does not hold back the others.
class DelayedRequestQueue {
public:
    enum class Outcome {
        Sent, // accepted and marked posted
        Refused, // the server answered but did not accept it; stays pending
        Waiting, // not sent yet on purpose (a grant whose file the server does not know)
        Unreachable, // no reply; stays pending
        Skipped, // not for this client to send (another server's row); stays pending
        Failed // the server will never accept it; the sender marked it failed
    };
    using Sender = std::function<Outcome(const DelayedRequest&)>;

    // Opens (creating if needed) the database file. When it cannot be opened the queue is
    // disabled for the run: nothing is queued and nothing is sent.
    explicit DelayedRequestQueue(const std::string& path);
    // Stops the loop (waiting for the row being sent) and closes the database.
    ~DelayedRequestQueue();

    DelayedRequestQueue(const DelayedRequestQueue&) = delete;
    DelayedRequestQueue& operator=(const DelayedRequestQueue&) = delete;

    bool isOpen() const { return db != nullptr; }

    // Inserts a pending "post" row stamped with the current UTC time and its owner (the user id
    // and API base address of the account that queues it); wakes the loop. False when nothing
    // was queued.
    bool enqueue(const std::string& url, const std::string& body, long long accountId = 0,
                 const std::string& server = std::string());
    // Gives the pending rows without an owner (the older format) whose URL lies on `server` to
    // this account, so that exactly one account ever sends them. Returns the number of rows.
    int adoptUnowned(long long accountId, const std::string& server);
    // Pending rows in ROWID order (neither posted nor failed).
    std::vector<DelayedRequest> pending() const;
    // Rows given up on, in ROWID order, each with its reason.
    std::vector<DelayedRequest> failed() const;
    // Marks exactly this row posted.
    bool markPosted(long long rowId);
    // Marks exactly this pending row failed with `reason`; it is not sent again.
    bool markFailed(long long rowId, const std::string& reason);

    // Starts the loop with `sender`. Only the first call starts a thread; later calls return
    // false and change nothing.
    bool start(Sender sender);
    // Ends the loop and waits for its thread; the loop cannot be started afterwards. The queue
    // stays usable for enqueue().
    void stop();
    bool isRunning() const;

    void setPacing(std::chrono::milliseconds idlePoll, std::chrono::milliseconds maxBackoff);

private:
    void run();
    bool execute(const char* sql);
    bool hasColumn(const char* name) const;
    bool addColumn(const char* name, const char* sql);
    std::vector<DelayedRequest> select(const char* where) const;

    // Null when the file could not be opened or set up: the queue is disabled.
    std::unique_ptr<SqliteDatabase> db;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool rowsAdded = false;
    bool started = false;
    std::chrono::milliseconds idlePoll{1000};
    std::chrono::milliseconds maxBackoff{60000};
    Sender send;
    std::thread worker;
};
