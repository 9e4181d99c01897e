#pragma once

#include "sqlite/SqliteDatabase.h"
#include "keyserver/storage/StorageConnection.h"

#include <string>

// The SQLite engine: one connection to the database file (WAL mode, foreign keys on).
// Several connections to one file work side by side; writers take turns (BEGIN IMMEDIATE,
// waiting up to the busy timeout).
class SqliteConnection : public StorageConnection {
public:
    // `path` is a file, or ":memory:" for a private in-memory database.
    explicit SqliteConnection(const std::string& path);

    Engine engine() const override { return Engine::Sqlite; }
    std::unique_ptr<EngineStatement> prepare(const std::string& sql) override;
    void execute(const std::string& sql) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    bool usable() const override { return true; }

    SqliteDatabase& database() { return db; }

private:
    SqliteDatabase db;
};
