#pragma once

#include "keyserver/storage/StorageConnection.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The connections of one server to its database, lent out one per request so that requests
// reach the database side by side (no lock around it). A connection that was lost, also
// while idle in the pool, is replaced by a new one on the next request; while the database
// cannot be reached, acquire() throws StorageUnavailable.
//
// Storage URLs: "sqlite:PATH" (or a plain path; ":memory:" is a private in-memory database
// with a single connection) and "postgresql://..." / "postgres://..." (libpq's URI form;
// keep a password out of it with ?passfile=FILE).
class StoragePool {
public:
    // A connection on loan; back to the pool when this goes.
    class Lease {
    public:
        Lease(StoragePool& pool, std::unique_ptr<StorageConnection> connection);
        ~Lease();
        Lease(Lease&&) = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        StorageConnection& operator*() const { return *connection; }
        StorageConnection* operator->() const { return connection.get(); }

    private:
        StoragePool* pool;
        std::unique_ptr<StorageConnection> connection;
    };

    // Opens the first connection at once (a wrong URL or an unreachable server fails here).
    // `size` 0: one per request thread of the server (4 per core, 8 to 40) and one more.
    StoragePool(const std::string& url, std::size_t size = 0);

    // Waits (up to a limit, then throws) while every connection is lent out.
    Lease acquire();
    StorageConnection::Engine engine() const { return kind; }

    static StorageConnection::Engine engineOf(const std::string& url);
    // The file of a SQLite URL.
    static std::string sqlitePath(const std::string& url);
    // A new connection of the URL's engine.
    static std::unique_ptr<StorageConnection> connect(const std::string& url);

private:
    void giveBack(std::unique_ptr<StorageConnection> connection);

    const std::string url;
    const StorageConnection::Engine kind;
    std::size_t capacity;
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<StorageConnection>> idle;
    std::size_t open = 0;
};
