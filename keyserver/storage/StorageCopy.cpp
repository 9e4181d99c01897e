/*
 * Copies every table of KeyStore::tables from one storage URL to another. copy refuses a missing
 * SQLite source file and a destination that is the source, opens each end once as a KeyStore to
 * bring its schema up to date, then takes raw connections and begins a transaction on both. A
 * non-empty destination is refused, each table goes through copyTable, and rowCount of both ends
 * must equal each table's copied total before the destination commits. The source's transaction
 * only reads and is always rolled back.
 */
#include "keyserver/storage/StorageCopy.h"

#include "keyserver/storage/KeyStore.h"
#include "keyserver/storage/StoragePool.h"
#include "keyserver/storage/StorageStatement.h"

#include <boost/filesystem.hpp>

#include <stdexcept>

namespace {
long long rowCount(StorageConnection& c, const std::string& table)
{
    // Table names come from KeyStore::tables, never from outside.
    StorageStatement count(c, "SELECT count(*) FROM " + table);
    count.step();
    return count.integer(0);
}

// Copies one table's rows, columns bound by the destination's declared types.
long long copyTable(StorageConnection& from, StorageConnection& to, const std::string& table)
{
    // LIMIT 0 reads no rows, only the shape: the columns selected from the source, and the kind
    // each is read as, follow the destination's table.
    StorageStatement shape(to, "SELECT * FROM " + table + " LIMIT 0");
    shape.step();
    std::vector<std::string> names;
    std::vector<StorageStatement::Kind> kinds;
    std::string columns, placeholders;
    for (int i = 0; i < shape.columnCount(); ++i) {
        names.push_back(shape.columnName(i));
        kinds.push_back(shape.columnKind(i));
        // For columns id and email this builds "id, email" and "?, ?".
        columns += (i ? ", " : "") + names.back();
        placeholders += (i ? ", ?" : "?");
    }
    // Ordering by the first column inserts rows in id order where id comes first.
    StorageStatement rows(from, "SELECT " + columns + " FROM " + table + " ORDER BY 1");
    const std::string insertSql = "INSERT INTO " + table + "(" + columns + ") VALUES(" + placeholders + ")";
    long long copied = 0;
    while (rows.step()) {
        // Values bind 1-based in the select's column order; a NULL binds as null whatever its
        // kind.
        StorageStatement insert(to, insertSql);
        for (int i = 0; i < static_cast<int>(names.size()); ++i) {
            if (rows.isNull(i))
                insert.bindNull(i + 1);
            else if (kinds[i] == StorageStatement::Kind::Integer)
                insert.bind(i + 1, rows.integer(i));
            else if (kinds[i] == StorageStatement::Kind::Blob)
                insert.bindBlob(i + 1, rows.blob(i));
            else
                insert.bind(i + 1, rows.text(i));
        }
        insert.run();
        ++copied;
    }
    // PostgreSQL's identity columns go on after the highest id copied.
    if (to.engine() == StorageConnection::Engine::Postgres && !names.empty() && names.front() == "id")
        to.execute("SELECT setval(pg_get_serial_sequence('" + table +
                   "', 'id'), coalesce(max(id), 0) + 1, false) FROM " + table);
    // The number of rows inserted, which copy checks against both counts.
    return copied;
}
} // namespace

std::vector<StorageCopy::Table> StorageCopy::copy(const std::string& fromUrl, const std::string& toUrl)
{
    namespace fs = boost::filesystem;
    const bool fromSqlite = StoragePool::engineOf(fromUrl) == StorageConnection::Engine::Sqlite;
    const bool toSqlite = StoragePool::engineOf(toUrl) == StorageConnection::Engine::Sqlite;
    // Opening a SQLite file that is not there would create an empty one and copy nothing.
    const std::string fromPath = fromSqlite ? StoragePool::sqlitePath(fromUrl) : std::string();
    // Only a SQLite source given as a path is checked; ":memory:" and an empty path are not.
    if (fromSqlite && fromPath != ":memory:" && !fromPath.empty() && !fs::exists(fromPath) &&
        fromUrl.find("://") == std::string::npos)
        throw std::runtime_error("the source database " + fromPath + " does not exist");
    boost::system::error_code ec;
    // Also catches two spellings of one file, such as "sqlite:keys.db" and "./keys.db"; with the
    // error code, a path that does not exist makes equivalent false instead of throwing.
    if (fromUrl == toUrl || (fromSqlite && toSqlite && fs::equivalent(fromPath, StoragePool::sqlitePath(toUrl), ec)))
        throw std::runtime_error("the source and the destination are the same database");
    // Opening each end as a store brings it to the current schema.
    {
        // Each store is destroyed at the end of its block, before the raw connections below are
        // opened.
        KeyStore source(fromUrl, 1);
    }
    {
        KeyStore destination(toUrl, 1);
    }
    auto from = StoragePool::connect(fromUrl);
    auto to = StoragePool::connect(toUrl);
    std::vector<Table> tables;
    try {
        from->begin();
        to->begin();
        // Checked inside the destination's transaction, before any row is written.
        for (const char* table : KeyStore::tables)
            if (rowCount(*to, table) != 0)
                throw std::runtime_error(std::string("the destination already holds data (table ") + table +
                                         "); copy only into an empty database");
        for (const char* table : KeyStore::tables)
            tables.push_back({table, copyTable(*from, *to, table)});
        for (const auto& t : tables) {
            // Counted again inside both transactions; a mismatch throws, and the catch rolls back
            // both ends.
            const long long source = rowCount(*from, t.name), destination = rowCount(*to, t.name);
            if (source != t.rows || destination != t.rows)
                throw std::runtime_error("row counts differ for " + t.name + ": " + std::to_string(source) +
                                         " in the source, " + std::to_string(destination) +
                                         " in the destination; nothing was committed");
        }
        to->commit();
        // The source only read, so rolling back just ends its transaction.
        from->rollback();
    } catch (...) {
        // rollback never throws, so both ends are always reached before the exception goes on.
        to->rollback();
        from->rollback();
        throw;
    }
    return tables;
}
