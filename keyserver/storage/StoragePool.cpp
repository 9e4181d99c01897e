#include "keyserver/storage/StoragePool.h"

#include "keyserver/storage/PostgresConnection.h"
#include "keyserver/storage/SqliteConnection.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {
bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}
} // namespace

StoragePool::Lease::Lease(StoragePool& p, std::unique_ptr<StorageConnection> c)
    : pool(&p)
    , connection(std::move(c))
{
}

StoragePool::Lease::~Lease()
{
    if (connection)
        pool->giveBack(std::move(connection));
}

StorageConnection::Engine StoragePool::engineOf(const std::string& url)
{
    return startsWith(url, "postgresql://") || startsWith(url, "postgres://") ? StorageConnection::Engine::Postgres
                                                                              : StorageConnection::Engine::Sqlite;
}

std::string StoragePool::sqlitePath(const std::string& url)
{
    return startsWith(url, "sqlite:") ? url.substr(7) : url;
}

std::unique_ptr<StorageConnection> StoragePool::connect(const std::string& url)
{
    if (engineOf(url) == StorageConnection::Engine::Postgres)
        return std::make_unique<PostgresConnection>(url);
    // "mysql://..." is no file name: say which forms there are rather than create a file of
    // that name. Only the scheme is repeated, since the rest may hold a password.
    const auto scheme = url.find("://");
    if (scheme != std::string::npos && !startsWith(url, "sqlite:"))
        throw std::runtime_error("the storage URL's scheme \"" + url.substr(0, scheme) +
                                 "\" is not supported; use sqlite:PATH or postgresql://...");
    const std::string path = sqlitePath(url);
    if (path.empty())
        throw std::runtime_error("the storage URL names no SQLite file");
    return std::make_unique<SqliteConnection>(path);
}

StoragePool::StoragePool(const std::string& u, std::size_t size)
    : url(u)
    , kind(engineOf(u))
    , capacity(size)
{
    if (kind == StorageConnection::Engine::Sqlite && sqlitePath(url) == ":memory:")
        capacity = 1; // every connection would be a database of its own
    else if (capacity == 0) // as many as the server's request threads, and one for the mail
        capacity = std::clamp(4 * std::thread::hardware_concurrency(), 8u, 40u) + 1;
    idle.push_back(connect(url));
    open = 1;
}

StoragePool::Lease StoragePool::acquire()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!returned.wait_for(lock, std::chrono::seconds(30), [this] { return !idle.empty() || open < capacity; }))
        throw std::runtime_error("every database connection stayed busy for 30 s");
    // Connections the database closed while they were idle (it restarted) are dropped here,
    // so requests after the restart get fresh ones.
    while (!idle.empty()) {
        auto connection = std::move(idle.back());
        idle.pop_back();
        if (connection->usable())
            return Lease(*this, std::move(connection));
        --open;
    }
    ++open;
    lock.unlock();
    try {
        return Lease(*this, connect(url));
    } catch (...) {
        lock.lock();
        --open;
        returned.notify_one();
        throw;
    }
}

void StoragePool::giveBack(std::unique_ptr<StorageConnection> connection)
{
    // A connection left inside a transaction (a failure between begin and its end) is
    // rolled back before anyone else gets it.
    connection->rollback();
    std::lock_guard<std::mutex> lock(mutex);
    if (connection->usable())
        idle.push_back(std::move(connection));
    else
        --open;
    returned.notify_one();
}
