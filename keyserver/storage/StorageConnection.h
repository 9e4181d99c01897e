#pragma once

#include "keyserver/storage/EngineStatement.h"

#include <memory>
#include <stdexcept>
#include <string>

// A transaction that lost against a concurrent one (serialization failure, deadlock, or a
// unique key another transaction took first): running it again is expected to succeed.
class StorageConflict : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database cannot be reached, or the connection to it was lost (a restart, a network
// failure): the request may succeed later, on a new connection.
class StorageUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One connection to the key server's database, used by one thread at a time (a
// StoragePool lends it out). Two engines: SqliteConnection and PostgresConnection.
class StorageConnection {
public:
    enum class Engine { Sqlite, Postgres };

    virtual ~StorageConnection() = default;

    virtual Engine engine() const = 0;
    // Use StorageStatement, which calls this.
    virtual std::unique_ptr<EngineStatement> prepare(const std::string& sql) = 0;
    // Fixed SQL text without parameters (schema, transactions); never outside input.
    virtual void execute(const std::string& sql) = 0;

    // A transaction that sees and writes as if it ran alone (SQLite: BEGIN IMMEDIATE;
    // PostgreSQL: SERIALIZABLE, which may end in StorageConflict).
    virtual void begin() = 0;
    virtual void commit() = 0;
    // Rolls back an open transaction; never throws.
    virtual void rollback() noexcept = 0;
    // False once the connection is lost, including one the server closed while it sat idle;
    // the pool then opens a new one.
    virtual bool usable() const = 0;
};
