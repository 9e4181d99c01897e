/*
 * Wraps one libpq session. The constructor connects and sets the session time zone to UTC.
 * prepare() rewrites the store's ? placeholders into $N form and hands the SQL to a
 * PostgresStatement, which calls run() back to execute it. run() prepares each distinct pair of
 * SQL and parameter types once, under a name of its own, and reuses that name afterwards. Every
 * libpq result passes through checked(), which frees it with PQclear and turns a failure into
 * StorageConflict, StorageUnavailable or std::runtime_error, so callers can tell a transaction to
 * retry from a lost connection from any other error.
 */
#include "keyserver/storage/PostgresConnection.h"

#include "keyserver/storage/PostgresStatement.h"

#include <libpq-fe.h>

#include <cstring>

#include <poll.h>

namespace {
// Installed as the notice processor so that server notices are dropped instead of being printed by
// libpq.
void ignoreNotice(void*, const char*)
{
}

// SQLSTATE classes a retry of the whole transaction resolves.
bool isConflict(const char* state)
{
    // A null state, as for a failure that came with no result, is never a conflict.
    return state && (!std::strcmp(state, "40001") || !std::strcmp(state, "40P01") || !std::strcmp(state, "23505"));
}

// SQLSTATE classes of a lost or refused connection: class 08, and the server shutting down
// or starting (57P01-57P03).
bool isUnavailable(const char* state)
{
    // Matches by prefix: "08" covers the whole connection class and "57P" the shutdown and startup
    // codes.
    return state && (!std::strncmp(state, "08", 2) || !std::strncmp(state, "57P", 3));
}
} // namespace

PostgresConnection::PostgresConnection(const std::string& url)
    : connection(PQconnectdb(url.c_str()))
{
    // PQconnectdb returns null only when it cannot allocate the connection object.
    if (!connection)
        throw std::runtime_error("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        // libpq's message names the host and the reason, never the password.
        const std::string message = PQerrorMessage(connection);
        // A failed connection object still has to be freed. It is set to null so the destructor
        // does not free it a second time.
        PQfinish(connection);
        connection = nullptr;
        throw StorageUnavailable("cannot connect to PostgreSQL: " + message);
    }
    PQsetNoticeProcessor(connection, ignoreNotice, nullptr);
    // Timestamps are read and written in UTC on every connection.
    execute("SET TIME ZONE 'UTC'");
}

PostgresConnection::~PostgresConnection()
{
    if (connection)
        PQfinish(connection);
}

bool PostgresConnection::usable() const
{
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return false;
    // A server that ended the session while it sat idle (a restart, an administrator) has
    // sent its last message and closed the socket: reading what waits turns that into a lost
    // connection here, instead of a failed request later. libpq's socket never blocks.
    for (int reads = 0; reads < 4; ++reads) {
        pollfd waiting{PQsocket(connection), POLLIN, 0};
        // Poll has a timeout of 0, so the loop stops as soon as nothing is waiting or a read
        // fails, and it runs at most four rounds.
        if (poll(&waiting, 1, 0) <= 0 || !PQconsumeInput(connection))
            break;
    }
    // The status is read again because PQconsumeInput may have marked the connection as bad.
    return PQstatus(connection) == CONNECTION_OK;
}

std::unique_ptr<EngineStatement> PostgresConnection::prepare(const std::string& sql)
{
    return std::make_unique<PostgresStatement>(*this, numberedPlaceholders(sql));
}

std::shared_ptr<pg_result> PostgresConnection::checked(pg_result* result, const std::string& what)
{
    // The result is owned at once, so PQclear runs even when this method throws below.
    std::shared_ptr<pg_result> owned(result, PQclear);
    // A null result counts as a fatal error, and its message is then taken from the connection.
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return owned;
    const std::string message =
        "database error (" + what + "): " + (result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // Conflicts are tested first, so a conflict is reported as one even when the connection has
    // dropped at the same time.
    if (isConflict(state))
        throw StorageConflict(message);
    if (PQstatus(connection) != CONNECTION_OK || isUnavailable(state))
        throw StorageUnavailable(message);
    throw std::runtime_error(message);
}

void PostgresConnection::execute(const std::string& sql)
{
    checked(PQexec(connection, sql.c_str()), "execute");
}

std::shared_ptr<pg_result> PostgresConnection::run(const std::string& sql, const Parameters& p)
{
    // Parameter types are fixed when a statement is prepared, so the same SQL with different types
    // needs a prepared statement of its own.
    std::string key = sql;
    for (const unsigned int type : p.types)
        key += "\n" + std::to_string(type);
    auto it = prepared.find(key);
    if (it == prepared.end()) {
        // Names come from the map size plus one, and entries are never removed, so each name stays
        // unique on this connection.
        const std::string name = "velmora_" + std::to_string(prepared.size() + 1);
        checked(PQprepare(connection, name.c_str(), sql.c_str(), static_cast<int>(p.types.size()),
                          p.types.empty() ? nullptr : p.types.data()),
                "prepare");
        // The name is recorded only after a successful prepare, so a failed prepare is tried again
        // on the next run.
        it = prepared.emplace(key, name).first;
    }
    return checked(PQexecPrepared(connection, it->second.c_str(), static_cast<int>(p.values.size()),
                                  p.values.empty() ? nullptr : p.values.data(),
                                  p.lengths.empty() ? nullptr : p.lengths.data(),
                                  p.formats.empty() ? nullptr : p.formats.data(), 0),
                   "statement");
}

void PostgresConnection::begin()
{
    // Serializable isolation makes concurrent transactions fail with a conflict rather than
    // interleave, and checked() reports that as StorageConflict for the caller to retry.
    execute("BEGIN ISOLATION LEVEL SERIALIZABLE");
}

void PostgresConnection::commit()
{
    execute("COMMIT");
}

void PostgresConnection::rollback() noexcept
{
    // Sends ROLLBACK only when a transaction is open or failed. Its result is cleared and any
    // error is ignored, so this never throws.
    if (connection && PQtransactionStatus(connection) != PQTRANS_IDLE)
        PQclear(PQexec(connection, "ROLLBACK"));
}

std::string PostgresConnection::numberedPlaceholders(const std::string& sql)
{
    std::string out;
    int highest = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A doubled quote inside a literal toggles twice, so the text stays quoted.
        if (c == '\'')
            quoted = !quoted;
        if (quoted || c != '?') {
            out += c;
            continue;
        }
        std::size_t end = i + 1;
        while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9')
            ++end;
        // A bare ? takes the highest number seen so far plus one. "a=? AND b=?3 AND c=?" becomes
        // "$1", "$3" and "$4".
        const int number = end > i + 1 ? std::stoi(sql.substr(i + 1, end - i - 1)) : highest + 1;
        highest = std::max(highest, number);
        out += "$" + std::to_string(number);
        // Skips the digits already read, so the loop's increment lands on the next character.
        i = end - 1;
    }
    return out;
}
