#include "api/DelayedRequestQueue.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace {

// The statement every installation has used; kept verbatim so existing files stay valid.
const char* const createTableSql =
    "CREATE TABLE IF NOT EXISTS log(time TEXT, body TEXT,url TEXT, metod TEXT, posted BOOLEAN);";

// One prepared statement, finalised on scope exit.
class Statement
{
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
        return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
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
    if (!execute(createTableSql))
        db.reset();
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

bool DelayedRequestQueue::enqueue(const std::string& url, const std::string& body)
{
    if (!db)
        return false;
    {
        Statement insert(db.get(),
                         "INSERT INTO log(time, body, url, metod, posted) "
                         "VALUES(datetime('now'), ?1, ?2, 'post', 0);");
        if (!insert.ok() || !insert.bindText(1, body) || !insert.bindText(2, url))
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

std::vector<DelayedRequest> DelayedRequestQueue::pending() const
{
    std::vector<DelayedRequest> rows;
    if (!db)
        return rows;
    Statement select(db.get(),
                     "SELECT ROWID, metod, url, body FROM log WHERE posted IS 0 ORDER BY ROWID;");
    if (!select.ok())
        return rows;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        DelayedRequest row;
        row.rowId = sqlite3_column_int64(select.get(), 0);
        row.method = select.columnText(1);
        row.url = select.columnText(2);
        row.body = select.columnText(3);
        rows.push_back(std::move(row));
    }
    return rows;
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
    std::chrono::milliseconds backoff{0};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            rowsAdded = false;
        }

        bool allSent = true;
        for (const DelayedRequest& row : pending()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
            }
            Outcome outcome = Outcome::Unreachable;
            try {
                outcome = send(row);
            } catch (...) {
                // A failing row stays pending; the loop goes on.
            }
            if (outcome != Outcome::Sent && outcome != Outcome::Skipped)
                allSent = false;
        }

        std::unique_lock<std::mutex> lock(mutex);
        if (allSent)
            backoff = std::chrono::milliseconds(0);
        else
            backoff = backoff.count() == 0 ? idlePoll : std::min(backoff * 2, maxBackoff);
        const auto delay = allSent ? idlePoll : backoff;
        wake.wait_for(lock, delay, [this] { return stopping || rowsAdded; });
    }
}
