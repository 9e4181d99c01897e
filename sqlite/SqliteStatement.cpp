/*
 * Wraps one prepared SQLite statement on a SqliteDatabase's connection. The constructor compiles
 * the SQL, the bind methods fill 1-based parameters and return the statement for chaining, step or
 * run execute it, and the column readers read the row step just produced. Every failing SQLite
 * call throws std::runtime_error naming the stage and the connection's latest error message. The
 * statement keeps a reference to the database, so the database must outlive it.
 */
#include "sqlite/SqliteStatement.h"

#include "sqlite/SqliteDatabase.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {
// Reads the connection's error message immediately, while it still describes the call that just
// failed.
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw std::runtime_error(std::string("database error (") + what + "): " + sqlite3_errmsg(db));
}
} // namespace

SqliteStatement::SqliteStatement(SqliteDatabase& database, const char* sql)
    : db(database)
{
    // Length -1 reads the SQL up to its terminating NUL. With a null tail pointer, any text after
    // the first statement is ignored.
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK)
        fail(db.handle(), "prepare");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt);
}

SqliteStatement& SqliteStatement::bind(int index, long long value)
{
    if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK)
        fail(db.handle(), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may change or die right
    // after bind. Passing the size keeps embedded NUL bytes.
    if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db.handle(), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const std::string& bytes)
{
    if (sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db.handle(), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt, index) != SQLITE_OK)
        fail(db.handle(), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& text)
{
    // An empty optional binds SQL NULL, which differs from binding an empty string or 0.
    return text ? bind(index, *text) : bindNull(index);
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<long long> value)
{
    return value ? bind(index, *value) : bindNull(index);
}

bool SqliteStatement::step()
{
    // Only ROW and DONE are normal results; every other code throws. fail never returns, so no
    // value is needed after it.
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db.handle(), "step");
}

void SqliteStatement::run()
{
    // Steps to completion and discards any rows the statement happens to return.
    while (step()) { }
}

long long SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(stmt, column);
}

std::string SqliteStatement::text(int column) const
{
    // The text is fetched before its byte count so the count measures the converted text. A NULL
    // value gives an empty string, so optionalText is the way to tell NULL from "".
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

std::optional<std::string> SqliteStatement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<long long> SqliteStatement::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

std::string SqliteStatement::blob(int column) const
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

bool SqliteStatement::isNull(int column) const
{
    // Decided by the storage type of the value in the current row, not by the declared column
    // type.
    return sqlite3_column_type(stmt, column) == SQLITE_NULL;
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(stmt);
}

std::string SqliteStatement::columnName(int column) const
{
    const char* name = sqlite3_column_name(stmt, column);
    return name ? name : "";
}

std::string SqliteStatement::declaredType(int column) const
{
    const char* type = sqlite3_column_decltype(stmt, column);
    return type ? type : "";
}
