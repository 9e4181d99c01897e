#pragma once

#include <string>

struct sqlite3;

// One SQLite connection, closed by the destructor. Errors throw std::runtime_error with
// SQLite's message.
class SqliteDatabase {
public:
    // Opens (creating if needed) the database file; ":memory:" opens a private in-memory one.
    // The file and its journal files are readable by their owner alone (0600, whatever the
    // umask).
    explicit SqliteDatabase(const std::string& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs fixed SQL text without parameters (schema, pragmas, transactions). Never pass text
    // that contains outside input: use SqliteStatement.
    void execute(const char* sql);
    // Copies the database, consistent as of one moment, into `destination` while other
    // connections go on reading and writing (SQLite's online backup). The copy is written
    // next to `destination` (mode 0600, whatever the umask) and renamed over it only once
    // complete.
    void backupTo(const std::string& destination);
    long long lastInsertRowId() const;
    int changes() const;
    sqlite3* handle() const { return db; }

private:
    sqlite3* db = nullptr;
};
