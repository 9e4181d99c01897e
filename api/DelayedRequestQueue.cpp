#include "api/DelayedRequestQueue.h"

#include "sqlite/SqliteDatabase.h"
#include "sqlite/SqliteStatement.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

// The statement every installation has used; kept verbatim so existing files stay valid.
const char* const createTableSql =
    "CREATE TABLE IF NOT EXISTS log(time TEXT, body TEXT,url TEXT, metod TEXT, posted BOOLEAN);";
// Added to files of every age when missing: the reason a row was given up on (NULL while it
// is still to be sent). Older programs ignore the column.
const char* const addFailedColumnSql = "ALTER TABLE log ADD COLUMN failed TEXT;";

// Runs one database step of the queue. The queue reports failures as false, zero or no rows
// rather than throwing, so a database error becomes `failure`.
template <class Result, class Work> Result orFailure(Result failure, Work work)
{
    try {
        return work();
    } catch (const std::runtime_error&) {
        return failure;
    }
}

} // namespace

DelayedRequestQueue::DelayedRequestQueue(const std::string& path)
{
    try {
        // Waits up to its busy timeout while another process (a second installation run)
        // holds a write lock.
        db = std::make_unique<SqliteDatabase>(path);
    } catch (const std::runtime_error&) {
        return;
    }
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
    return orFailure(false, [&] {
        SqliteStatement columns(*db, "SELECT 1 FROM pragma_table_info('log') WHERE name = ?1;");
        return columns.bind(1, std::string(name)).step();
    });
}

DelayedRequestQueue::~DelayedRequestQueue()
{
    stop();
}

bool DelayedRequestQueue::execute(const char* sql)
{
    return orFailure(false, [&] {
        db->execute(sql);
        return true;
    });
}

bool DelayedRequestQueue::enqueue(const std::string& url, const std::string& body, long long accountId,
                                  const std::string& server)
{
    if (!db)
        return false;
    const bool stored = orFailure(false, [&] {
        SqliteStatement insert(*db,
                               "INSERT INTO log(time, body, url, metod, posted, account_id, server) "
                               "VALUES(datetime('now'), ?1, ?2, 'post', 0, ?3, ?4);");
        insert.bind(1, body).bind(2, url);
        if (accountId != 0)
            insert.bind(3, accountId).bind(4, server);
        insert.run();
        return true;
    });
    if (!stored)
        return false;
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
        std::string("SELECT ROWID, metod, url, body, coalesce(failed, ''), account_id, server, coalesce(time, '') "
                    "FROM log WHERE ") +
        where + " ORDER BY ROWID;";
    // The rows read before an error are kept.
    orFailure(false, [&] {
        SqliteStatement select(*db, sql.c_str());
        while (select.step()) {
            DelayedRequest row;
            row.rowId = select.integer(0);
            row.method = select.text(1);
            row.url = select.text(2);
            row.body = select.text(3);
            row.failure = select.text(4);
            row.accountId = select.integer(5);
            row.server = select.text(6);
            row.queued = select.text(7);
            rows.push_back(std::move(row));
        }
        return true;
    });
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
    return orFailure(false, [&] {
        SqliteStatement update(*db, "UPDATE log SET failed = ?2 WHERE ROWID = ?1 AND posted IS 0;");
        update.bind(1, rowId).bind(2, reason.empty() ? std::string("refused by the server") : reason).run();
        return db->changes() == 1;
    });
}

bool DelayedRequestQueue::markPosted(long long rowId)
{
    if (!db)
        return false;
    return orFailure(false, [&] {
        SqliteStatement(*db, "UPDATE log SET posted = 1 WHERE ROWID = ?1;").bind(1, rowId).run();
        return db->changes() == 1;
    });
}

int DelayedRequestQueue::adoptUnowned(long long accountId, const std::string& server)
{
    if (!db || accountId == 0 || server.empty())
        return 0;
    return orFailure(0, [&] {
        SqliteStatement(*db,
                        "UPDATE log SET account_id = ?1, server = ?2 WHERE posted IS 0 AND account_id IS NULL "
                        "AND substr(url, 1, length(?2)) = ?2;")
            .bind(1, accountId)
            .bind(2, server)
            .run();
        return db->changes();
    });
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
