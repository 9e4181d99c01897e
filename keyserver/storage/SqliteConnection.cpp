/*
 * Opens a SQLite database with foreign keys enforced and, for a file, write-ahead logging with
 * NORMAL syncing, and serves it through the engine-neutral interface. prepare wraps each SQL text
 * in a SqliteEngineStatement that forwards every call to a SqliteStatement and keeps the database
 * to report the rows changed. Transactions start with BEGIN IMMEDIATE, and rollback does nothing
 * when no transaction is open.
 */
#include "keyserver/storage/SqliteConnection.h"

#include "sqlite/SqliteStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace {
// The engine-neutral statement over a SqliteStatement.
class SqliteEngineStatement : public EngineStatement {
public:
    SqliteEngineStatement(SqliteDatabase& database, const std::string& sql)
        : db(database)
        , s(database, sql.c_str())
    {
    }
    void bind(int index, long long value) override { s.bind(index, value); }
    void bind(int index, const std::string& text) override { s.bind(index, text); }
    void bindBlob(int index, const std::string& bytes) override { s.bindBlob(index, bytes); }
    void bindNull(int index) override { s.bindNull(index); }
    bool step() override { return s.step(); }
    long long run() override
    {
        s.run();
        // Read right after run, so the count is that of this statement, the latest one finished on
        // the connection.
        return db.changes();
    }
    long long integer(int column) const override { return s.integer(column); }
    std::string text(int column) const override { return s.text(column); }
    std::string blob(int column) const override { return s.blob(column); }
    bool isNull(int column) const override { return s.isNull(column); }
    int columnCount() const override { return s.columnCount(); }
    std::string columnName(int column) const override { return s.columnName(column); }
    Kind columnKind(int column) const override
    {
        // Declared types map by name: any type containing INT after uppercasing (integer, BIGINT)
        // is Integer, exactly BLOB is Blob, and anything else is Text.
        std::string type = s.declaredType(column);
        std::transform(type.begin(), type.end(), type.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (type.find("INT") != std::string::npos)
            return Kind::Integer;
        if (type == "BLOB")
            return Kind::Blob;
        return Kind::Text;
    }

private:
    SqliteDatabase& db;
    SqliteStatement s;
};

} // namespace

SqliteConnection::SqliteConnection(const std::string& path)
    : db(path)
{
    db.execute("PRAGMA foreign_keys = ON");
    if (path != ":memory:") {
        SqliteStatement mode(db, "PRAGMA journal_mode = WAL");
        mode.step();
        db.execute("PRAGMA synchronous = NORMAL");
    }
}

std::unique_ptr<EngineStatement> SqliteConnection::prepare(const std::string& sql)
{
    return std::make_unique<SqliteEngineStatement>(db, sql);
}

void SqliteConnection::execute(const std::string& sql)
{
    db.execute(sql.c_str());
}

void SqliteConnection::begin()
{
    // IMMEDIATE takes the write lock at the start, so concurrent writers wait at begin instead of
    // failing at their first write.
    db.execute("BEGIN IMMEDIATE");
}

void SqliteConnection::commit()
{
    db.execute("COMMIT");
}

void SqliteConnection::rollback() noexcept
{
    // A nonzero autocommit flag means no transaction is open; errors from ROLLBACK are swallowed
    // to keep the noexcept promise.
    if (sqlite3_get_autocommit(db.handle()))
        return;
    try {
        db.execute("ROLLBACK");
    } catch (...) {
    }
}
