#pragma once

#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt;
class SqliteDatabase;

// A prepared statement with positional parameters (1-based), finalized by the destructor.
// Outside input only ever reaches SQL through bind().
class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, long long value);
    SqliteStatement& bind(int index, const std::string& text);
    SqliteStatement& bindBlob(int index, const std::string& bytes);
    SqliteStatement& bindNull(int index);
    SqliteStatement& bind(int index, const std::optional<std::string>& text);
    SqliteStatement& bind(int index, std::optional<long long> value);

    // Advances to the next row; false when there are no more rows.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    long long integer(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<long long> optionalInteger(int column) const;
    std::string blob(int column) const;
    bool isNull(int column) const;
    int columnCount() const;
    std::string columnName(int column) const;
    // The type the table declares for a result column ("" for an expression).
    std::string declaredType(int column) const;

private:
    SqliteDatabase& db;
    sqlite3_stmt* stmt = nullptr;
};
