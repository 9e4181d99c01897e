#pragma once

#include "keyserver/storage/StoragePool.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

// What every area of the key store shares: the connection pool, the schema brought up to date
// on opening, the clock, and transactions that are tried again when they lose against a
// concurrent one. The areas reach the pool and transactions through StoreArea.
class StoreCore {
public:
    static constexpr int schemaVersion = 6;
    // Every table, parents before the tables that reference them (copying between engines).
    static constexpr const char* tables[] = {"users",        "verification_tokens", "api_keys",   "key_history",
                                             "files",        "permissions",         "contacts",   "notifications",
                                             "invitations",  "mail_outbox",         "access_log", "invitations_sent",
                                             "device_tokens"};

    // Opens the store at a storage URL (see StoragePool: "sqlite:PATH", a plain SQLite path,
    // "postgresql://...") and brings its schema up to date. `connections` 0: the engine's
    // default pool size.
    StoreCore(const std::string& url, std::size_t connections);

    // Whether the database answers a query (health checks).
    bool healthy();
    StorageConnection::Engine engine() const;
    // A consistent copy of the database in `destination` while the server keeps serving.
    void backup(const std::string& destination);

    // The time the store works with, in seconds since the epoch; the system clock unless a
    // test sets another.
    void setClock(std::function<long long()> clock);
    long long now() const;
    // The same in milliseconds (the system clock's own, or now() * 1000 under a test's clock).
    long long nowMilliseconds() const;

private:
    friend class StoreArea;

    // Runs `work(connection)` in one transaction, and again when it lost against a concurrent
    // one (PostgreSQL); commits what it returns normally, rolls back on an exception.
    template <class Work> auto inTransaction(Work work);

    StoragePool pool;
    mutable std::mutex clockMutex;
    std::function<long long()> clock;
    bool clockSet = false;
};

template <class Work> auto StoreCore::inTransaction(Work work)
{
    constexpr int attempts = 8;
    for (int attempt = 1;; ++attempt) {
        auto lease = pool.acquire();
        StorageConnection& c = *lease;
        try {
            c.begin();
            if constexpr (std::is_void_v<decltype(work(c))>) {
                work(c);
                c.commit();
                return;
            } else {
                auto result = work(c);
                c.commit();
                return result;
            }
        } catch (const StorageConflict&) {
            c.rollback();
            if (attempt == attempts)
                throw;
        } catch (...) {
            c.rollback();
            throw;
        }
        // Apart a little, so that the transactions that collided do not collide again.
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 3));
    }
}
