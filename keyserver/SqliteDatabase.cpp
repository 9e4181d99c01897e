/*
 * Owns one SQLite connection, opened or created read-write in serialized-threading mode, and runs
 * SQL through it, turning failures into std::runtime_error with SQLite's message.
 */
#include "keyserver/SqliteDatabase.h"

#include <sqlite3.h>

#include <stdexcept>

SqliteDatabase::SqliteDatabase(const std::string& path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 may return a handle even on failure; its message is read before the
        // handle is closed, and a null handle means no memory.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        db = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 1);
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close_v2(db);
}

void SqliteDatabase::execute(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw std::runtime_error("database error: " + message);
    }
}

long long SqliteDatabase::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(db);
}

int SqliteDatabase::changes() const
{
    return sqlite3_changes(db);
}
