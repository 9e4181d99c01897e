/*
 * Opens the storage pool and brings the schema up to date for whichever engine the URL selected,
 * then serves health checks, SQLite backups and the store's clock. The clock is shared state
 * guarded by clockMutex: setClock replaces it and marks it set, now() calls whichever clock is
 * current, and nowMilliseconds uses that clock only once a test has set one, otherwise reading the
 * system clock directly for sub-second precision.
 */
#include "keyserver/storage/StoreCore.h"

#include "keyserver/storage/PostgresSchema.h"
#include "keyserver/storage/SqliteConnection.h"
#include "keyserver/storage/SqliteSchema.h"
#include "keyserver/storage/StorageStatement.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

StoreCore::StoreCore(const std::string& url, std::size_t connections)
    : pool(url, connections)
    , clock([] { return static_cast<long long>(std::time(nullptr)); })
{
    auto lease = pool.acquire();
    if (pool.engine() == StorageConnection::Engine::Postgres)
        PostgresSchema::migrate(*lease, schemaVersion);
    else
        SqliteSchema::migrate(*lease, schemaVersion);
}

bool StoreCore::healthy()
{
    auto lease = pool.acquire();
    StorageStatement s(*lease, "SELECT 1");
    // Healthy only when the query yields a row and that row's value is 1; a step that yields no
    // row gives false.
    return s.step() && s.integer(0) == 1;
}

void StoreCore::backup(const std::string& destination)
{
    if (pool.engine() != StorageConnection::Engine::Sqlite)
        throw std::runtime_error("the database is PostgreSQL: back it up with its own tools (pg_dump, or "
                                 "pg_basebackup with WAL archiving)");
    auto lease = pool.acquire();
    // The downcast relies on the engine check above, so only a SQLite connection reaches it.
    static_cast<SqliteConnection&>(*lease).database().backupTo(destination);
}

StorageConnection::Engine StoreCore::engine() const
{
    return pool.engine();
}

void StoreCore::setClock(std::function<long long()> c)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    clock = std::move(c);
    clockSet = true;
}

long long StoreCore::now() const
{
    std::lock_guard<std::mutex> lock(clockMutex);
    return clock();
}

long long StoreCore::nowMilliseconds() const
{
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (clockSet)
            return clock() * 1000;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
