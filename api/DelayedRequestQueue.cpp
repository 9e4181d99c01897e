#include "api/DelayedRequestQueue.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <utility>

namespace {

// The statement every installation has used; kept verbatim so existing files stay valid.
const char* const createTableSql =
    "CREATE TABLE IF NOT EXISTS log(time TEXT, body TEXT,url TEXT, metod TEXT, posted BOOLEAN);";
// Added to files of every age when missing: the reason a row was given up on (NULL while it
// is still to be sent). Older programs ignore the column.
const char* const addFailedColumnSql = "ALTER TABLE log ADD COLUMN failed TEXT;";

// One prepared statement, finalised on scope exit.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt != nullptr; }
    sqlite3_stmt* get() const { return stmt; }

    bool bindText(int index, const std::string& text)
    {
        return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
            SQLITE_OK;
    }

    std::string columnText(int index) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        if (!text)
            return {};
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
    }

private:
    sqlite3_stmt* stmt = nullptr;
};

} // namespace

void DelayedRequestQueue::Closer::operator()(sqlite3* connection) const
{
    sqlite3_close_v2(connection);
}

DelayedRequestQueue::DelayedRequestQueue(const std::string& path)
{
    sqlite3* connection = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &connection, flags, nullptr);
    db.reset(connection);
    if (rc != SQLITE_OK) {
        db.reset();
        return;
    }
    // Another process (a second installation run) may hold a write lock briefly.
    sqlite3_busy_timeout(db.get(), 5000);
    if (!execute(createTableSql) || !addColumn("failed", addFailedColumnSql) ||
        !addColumn("account_id", "ALTER TABLE log ADD COLUMN account_id INTEGER;") ||
        !addColumn("server", "ALTER TABLE log ADD COLUMN server TEXT;"))
        db.reset();
}

bool DelayedRequestQueue::addColumn(const char* name, const char* sql)
{
    // Another process may add it at the same moment: it then exists all the same.
    return hasColumn(name) || execute(sql) || hasColumn(name);
}

bool DelayedRequestQueue::hasColumn(const char* name) const
{
    Statement columns(db.get(), "SELECT 1 FROM pragma_table_info('log') WHERE name = ?1;");
    return columns.ok() && columns.bindText(1, name) && sqlite3_step(columns.get()) == SQLITE_ROW;
}

DelayedRequestQueue::~DelayedRequestQueue()
{
    stop();
}

bool DelayedRequestQueue::execute(const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

bool DelayedRequestQueue::enqueue(const std::string& url, const std::string& body, long long accountId,
                                  const std::string& server)
{
    if (!db)
        return false;
    {
        Statement insert(db.get(),
                         "INSERT INTO log(time, body, url, metod, posted, account_id, server) "
                         "VALUES(datetime('now'), ?1, ?2, 'post', 0, ?3, ?4);");
        if (!insert.ok() || !insert.bindText(1, body) || !insert.bindText(2, url))
            return false;
        if (accountId != 0 &&
            (sqlite3_bind_int64(insert.get(), 3, accountId) != SQLITE_OK || !insert.bindText(4, server)))
            return false;
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        rowsAdded = true;
    }
    wake.notify_all();
    return true;
}

std::vector<DelayedRequest> DelayedRequestQueue::select(const char* where) const
{
    std::vector<DelayedRequest> rows;
    if (!db)
        return rows;
    const std::string sql =
        std::string("SELECT ROWID, metod, url, body, coalesce(failed, ''), account_id, server FROM log WHERE ") +
        where + " ORDER BY ROWID;";
    Statement select(db.get(), sql.c_str());
    if (!select.ok())
        return rows;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        DelayedRequest row;
        row.rowId = sqlite3_column_int64(select.get(), 0);
        row.method = select.columnText(1);
        row.url = select.columnText(2);
        row.body = select.columnText(3);
        row.failure = select.columnText(4);
        row.accountId = sqlite3_column_int64(select.get(), 5);
        row.server = select.columnText(6);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<DelayedRequest> DelayedRequestQueue::pending() const
{
    return select("posted IS 0 AND failed IS NULL");
}

std::vector<DelayedRequest> DelayedRequestQueue::failed() const
{
    return select("posted IS 0 AND failed IS NOT NULL");
}

bool DelayedRequestQueue::markFailed(long long rowId, const std::string& reason)
{
    if (!db)
        return false;
    Statement update(db.get(), "UPDATE log SET failed = ?2 WHERE ROWID = ?1 AND posted IS 0;");
    if (!update.ok() || sqlite3_bind_int64(update.get(), 1, rowId) != SQLITE_OK ||
        !update.bindText(2, reason.empty() ? std::string("refused by the server") : reason))
        return false;
    return sqlite3_step(update.get()) == SQLITE_DONE && sqlite3_changes(db.get()) == 1;
}

bool DelayedRequestQueue::markPosted(long long rowId)
{
    if (!db)
        return false;
    Statement update(db.get(), "UPDATE log SET posted = 1 WHERE ROWID = ?1;");
    if (!update.ok() || sqlite3_bind_int64(update.get(), 1, rowId) != SQLITE_OK)
        return false;
    return sqlite3_step(update.get()) == SQLITE_DONE && sqlite3_changes(db.get()) == 1;
}

int DelayedRequestQueue::adoptUnowned(long long accountId, const std::string& server)
{
    if (!db || accountId == 0 || server.empty())
        return 0;
    Statement update(db.get(),
                     "UPDATE log SET account_id = ?1, server = ?2 WHERE posted IS 0 AND account_id IS NULL "
                     "AND substr(url, 1, length(?2)) = ?2;");
    if (!update.ok() || sqlite3_bind_int64(update.get(), 1, accountId) != SQLITE_OK || !update.bindText(2, server))
        return 0;
    return sqlite3_step(update.get()) == SQLITE_DONE ? sqlite3_changes(db.get()) : 0;
}

void DelayedRequestQueue::setPacing(std::chrono::milliseconds poll, std::chrono::milliseconds backoff)
{
    std::lock_guard<std::mutex> lock(mutex);
    idlePoll = std::max(poll, std::chrono::milliseconds(1));
    maxBackoff = std::max(backoff, idlePoll);
}

bool DelayedRequestQueue::start(Sender sender)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (started)
        return false;
    started = true;
    stopping = false;
    send = std::move(sender);
    worker = std::thread([this] { run(); });
    return true;
}

void DelayedRequestQueue::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        started = true; // a stopped queue is never started again
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

bool DelayedRequestQueue::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return started && !stopping;
}

void DelayedRequestQueue::run()
{
    using Clock = std::chrono::steady_clock;
    // Rows that could not be sent: when each may be tried again and its current back-off.
    struct Retry {
        Clock::time_point next;
        std::chrono::milliseconds backoff;
    };
    std::map<long long, Retry> retries;
    for (;;) {
        std::chrono::milliseconds poll;
        std::chrono::milliseconds ceiling;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            rowsAdded = false;
            poll = idlePoll;
            ceiling = maxBackoff;
        }

        std::map<long long, Retry> stillWaiting;
        for (const DelayedRequest& row : pending()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
            }
            const auto earlier = retries.find(row.rowId);
            if (earlier != retries.end() && Clock::now() < earlier->second.next) {
                stillWaiting.insert(*earlier);
                continue;
            }
            Outcome outcome = Outcome::Unreachable;
            try {
                outcome = send(row);
            } catch (...) {
                // A failing row stays pending; the loop goes on.
            }
            if (outcome == Outcome::Sent || outcome == Outcome::Skipped || outcome == Outcome::Failed)
                continue;
            const auto backoff = earlier == retries.end() ? poll : std::min(earlier->second.backoff * 2, ceiling);
            stillWaiting[row.rowId] = Retry{Clock::now() + backoff, backoff};
        }
        retries.swap(stillWaiting);

        // Sleep until the next row is due, at most the idle poll; a new row wakes the loop.
        auto delay = poll;
        const auto now = Clock::now();
        for (const auto& entry : retries)
            delay = std::min(delay,
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::max(entry.second.next - now, Clock::duration::zero())) +
                                 std::chrono::milliseconds(1));
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, delay, [this] { return stopping || rowsAdded; });
    }
}
