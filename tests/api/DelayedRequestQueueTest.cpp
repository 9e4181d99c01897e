// GoogleTest first: cpprestsdk defines a macro U that its templates would otherwise meet.
#include <gtest/gtest.h>

#include "api/DelayedRequestQueue.h"
#include "tests/api/ApiTestSupport.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Outcome = DelayedRequestQueue::Outcome;

namespace {

// Runs statements on a database file the way an older installation wrote it.
void runSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    // An ASSERT in this void helper returns only from the helper, so the calling test continues
    // unless it checks for a fatal failure.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases SQLite's error buffer.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Reads the first column of the first row as text through a separate raw connection, seeing the
// file as another program would. Returns "" when preparing fails or there is no row.
std::string queryText(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// Polls every 5 ms. The condition is checked before the deadline, so one found true on the last
// poll still succeeds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(DelayedRequestQueue, BodiesWithQuotesAndSqlTextAreStoredUnchanged)
{
    TempDir dir;
    DelayedRequestQueue queue(dir.file("delayedRequests"));
    ASSERT_TRUE(queue.isOpen());
    // The three bodies are an apostrophe inside JSON, text shaped like an SQL injection, and
    // non-ASCII UTF-8 with double quotes and a backslash. All must come back byte for byte, which
    // shows they are bound rather than pasted into SQL.
    const std::string bodies[] = {
        R"({"memo":{"notes":"It's Bob's file"},"invitee_emails":"a@x.org"})",
        R"({"notes":"'); DROP TABLE log; --"})",
        "caf\xc3\xa9 \"quoted\" \\ backslash",
    };
    for (const auto& body : bodies)
        ASSERT_TRUE(queue.enqueue("https://h/files/AbCdEfGhIjKl/permissions", body));
    const auto rows = queue.pending();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].body, bodies[i]);
        EXPECT_EQ(rows[i].method, "post");
        EXPECT_EQ(rows[i].url, "https://h/files/AbCdEfGhIjKl/permissions");
    }
    // The stored row keeps the table's meaning: UTC time of queueing, posted 0.
    EXPECT_EQ(queryText(dir.file("delayedRequests"), "SELECT typeof(posted) || posted FROM log LIMIT 1"), "integer0");
    // Comparing time with datetime(time) yields 1 only when the stored value is already in
    // SQLite's canonical date-time form.
    EXPECT_EQ(queryText(dir.file("delayedRequests"), "SELECT time = datetime(time) FROM log LIMIT 1"), "1");
}

// The queue holds file names, paths, recipients and messages: readable by its owner alone,
// whatever the umask, and a file an older release left 0644 is narrowed when opened.
TEST(DelayedRequestQueue, TheQueueFileIsTheOwnersAloneWhateverTheUmask)
{
    TempDir dir;
    // Umask 022 would leave a file created 0666 at 0644. The previous umask is restored afterwards
    // so later tests are unaffected.
    const mode_t previous = ::umask(022);
    const std::string fresh = dir.file("delayedRequests");
    const std::string older = dir.file("olderQueue");
    {
        DelayedRequestQueue queue(fresh);
        ASSERT_TRUE(queue.enqueue("https://h/files", R"({"name":"salary.xlsx"})"));
        ::close(::open(older.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(::chmod(older.c_str(), 0644), 0);
        DelayedRequestQueue reopened(older);
        ASSERT_TRUE(reopened.enqueue("https://h/files", "{}"));
    }
    ::umask(previous);
    // Both the newly created file and the widened older one must end with permission bits exactly
    // 0600.
    for (const std::string& path : {fresh, older}) {
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

TEST(DelayedRequestQueue, MarkPostedMarksExactlyItsRowAndOrderIsByRowId)
{
    TempDir dir;
    DelayedRequestQueue queue(dir.file("delayedRequests"));
    for (const char* body : {"first", "second", "third"})
        queue.enqueue("https://h/files", body);
    auto rows = queue.pending();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_LT(rows[0].rowId, rows[1].rowId);
    EXPECT_LT(rows[1].rowId, rows[2].rowId);

    EXPECT_TRUE(queue.markPosted(rows[1].rowId));
    // A row id that does not exist reports false instead of silently succeeding.
    EXPECT_FALSE(queue.markPosted(rows[2].rowId + 100));
    // Marking the middle row leaves the other two pending, still in row-id order.
    rows = queue.pending();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].body, "first");
    EXPECT_EQ(rows[1].body, "third");
}

TEST(DelayedRequestQueue, RowsFromAnEarlierRunAndAnOlderFileAreReadBack)
{
    TempDir dir;
    // Of the two older rows only the one with posted '0' is pending, so the queue must treat the
    // text '0' as unposted and '1' as posted.
    const std::string path = dir.file("delayedRequests");
    // The layout and values an older client wrote: posted as the text '0', pasted SQL.
    runSql(path,
           "CREATE TABLE IF NOT EXISTS log(time TEXT, body TEXT,url TEXT, metod TEXT, posted BOOLEAN);"
           "INSERT INTO log(time, body, url, metod, posted ) VALUES(datetime('now'), '{\"a\":\"it''s\"}',"
           "'https://h/files','post', '0');"
           "INSERT INTO log(time, body, url, metod, posted ) VALUES(datetime('now'), '{}','https://h/files','post', "
           "'1');");
    {
        DelayedRequestQueue queue(path);
        queue.enqueue("https://h/files", "{\"b\":1}");
    }
    DelayedRequestQueue reopened(path);
    const auto rows = reopened.pending();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].body, R"({"a":"it's"})");
    // The older row comes first, ahead of the row written by this client, which is order by row id
    // across file formats.
    EXPECT_EQ(rows[1].body, R"({"b":1})");
}

TEST(DelayedRequestQueue, RowsCarryTheirOwnerAndOlderRowsGoToOneAccountOnce)
{
    TempDir dir;
    const std::string path = dir.file("delayedRequests");
    runSql(path,
           "CREATE TABLE IF NOT EXISTS log(time TEXT, body TEXT,url TEXT, metod TEXT, posted BOOLEAN);"
           "INSERT INTO log(time, body, url, metod, posted ) VALUES(datetime('now'), 'old here',"
           "'https://h/api/files','post', '0');"
           "INSERT INTO log(time, body, url, metod, posted ) VALUES(datetime('now'), 'old elsewhere',"
           "'https://other/api/files','post', '0');");
    {
        DelayedRequestQueue queue(path);
        ASSERT_TRUE(queue.isOpen());
        // The row queued here names account 7 and its server. Older rows read back with account 0
        // and an empty server.
        ASSERT_TRUE(queue.enqueue("https://h/api/files", "mine", 7, "https://h/api/"));
        const auto rows = queue.pending();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].accountId, 0) << "an older row has no owner";
        EXPECT_EQ(rows[0].server, "");
        EXPECT_EQ(rows[2].accountId, 7);
        EXPECT_EQ(rows[2].server, "https://h/api/");

        // Account 9 takes over only the unowned older row on the given server; the row on another
        // host is left alone.
        EXPECT_EQ(queue.adoptUnowned(9, "https://h/api/"), 1) << "only the row on that server";
        // A second adoption finds nothing left to adopt, even for a different account.
        EXPECT_EQ(queue.adoptUnowned(7, "https://h/api/"), 0) << "adopted once, by the first account";
    }
    DelayedRequestQueue reopened(path);
    // Reopening shows the adoption was written to the file, not kept only in memory.
    const auto rows = reopened.pending();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].accountId, 9);
    EXPECT_EQ(rows[0].server, "https://h/api/");
    EXPECT_EQ(rows[1].accountId, 0) << "another server's older row stays unowned";
    EXPECT_EQ(rows[2].accountId, 7);
    EXPECT_EQ(queryText(path, "SELECT count(*) FROM log;"), "3") << "no row is lost by the added columns";
}

TEST(DelayedRequestQueue, AnUnopenableDatabaseDisablesTheQueue)
{
    TempDir dir;
    // The parent directory does not exist, so the database cannot be created.
    DelayedRequestQueue queue(dir.file("missing-directory/delayedRequests"));
    EXPECT_FALSE(queue.isOpen());
    // A closed queue rejects enqueue and reports no pending rows, rather than throwing.
    EXPECT_FALSE(queue.enqueue("https://h/files", "{}"));
    EXPECT_TRUE(queue.pending().empty());
}

TEST(DelayedRequestQueue, LoopSendsInOrderAndIsWokenByANewRow)
{
    TempDir dir;
    DelayedRequestQueue queue(dir.file("delayedRequests"));
    // A long idle pause: only the wake-up on insert can make the second row go out quickly.
    queue.setPacing(60s, 60s);
    queue.enqueue("https://h/files", "one");
    queue.enqueue("https://h/files", "two");

    std::mutex mutex;
    std::vector<std::string> sent;
    ASSERT_TRUE(queue.start([&](const DelayedRequest& row) {
        queue.markPosted(row.rowId);
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(row.body);
        return Outcome::Sent;
    }));
    // A second start on a running queue is refused and the first callback keeps running.
    EXPECT_FALSE(queue.start([](const DelayedRequest&) { return Outcome::Sent; })) << "only one loop runs";
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size() == 2;
    }));

    queue.enqueue("https://h/files", "three");
    // The 20 s limit is well below the 60 s idle pause, so "three" can arrive in time only through
    // the wake-up that enqueue triggers.
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return sent.size() == 3;
        },
        20s));
    queue.stop();
    // sent is read without the mutex only after stop has ended the loop, so no callback can still
    // be writing.
    EXPECT_EQ(sent, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(queue.pending().empty());
}

TEST(DelayedRequestQueue, FailingRowsStayPendingAndAreRetriedWithBackOff)
{
    TempDir dir;
    DelayedRequestQueue queue(dir.file("delayedRequests"));
    // Ten failures in a row under doubling would wait 10, 20, 40, 80 and then 160 ms each time:
    // about 310 ms for the first five, then about five more in the remaining 900 ms.
    queue.setPacing(10ms, 160ms);
    queue.enqueue("https://h/files", "refused");
    std::atomic<int> attempts{0};
    queue.start([&](const DelayedRequest&) {
        ++attempts;
        return Outcome::Unreachable;
    });
    std::this_thread::sleep_for(1200ms);
    queue.stop();
    // Without back-off a 10 ms pause would give about a hundred attempts; doubling up to 160 ms
    // gives about a dozen.
    EXPECT_GE(attempts.load(), 3);
    EXPECT_LE(attempts.load(), 25);
    // Unreachable leaves the row pending; it is neither dropped nor marked.
    EXPECT_EQ(queue.pending().size(), 1u);
}

TEST(DelayedRequestQueue, StopEndsTheLoopAndItIsNotStartedAgain)
{
    TempDir dir;
    DelayedRequestQueue queue(dir.file("delayedRequests"));
    queue.setPacing(60s, 60s);
    std::atomic<int> calls{0};
    // The queue is empty, so the loop starts in its 60 s idle wait.
    queue.start([&](const DelayedRequest&) {
        ++calls;
        return Outcome::Sent;
    });
    const auto before = std::chrono::steady_clock::now();
    queue.stop();
    // stop must return well before the 60 s pause would end, so it has to interrupt the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "stop interrupts the idle wait";
    EXPECT_FALSE(queue.isRunning());
    // A stopped queue cannot be restarted.
    EXPECT_FALSE(queue.start([&](const DelayedRequest&) {
        ++calls;
        return Outcome::Sent;
    }));
    queue.enqueue("https://h/files", "{}");
    std::this_thread::sleep_for(50ms);
    // No callback ran for the initial empty queue, and none runs for a row queued after stop.
    EXPECT_EQ(calls.load(), 0);
}

TEST(DelayedRequestQueue, AFailedRowKeepsItsReasonAndIsNotSentAgain)
{
    TempDir dir;
    const std::string path = dir.file("delayedRequests");
    // A file as older installations wrote it gains the column and keeps its rows.
    runSql(path,
           "CREATE TABLE IF NOT EXISTS log(time TEXT, body TEXT,url TEXT, metod TEXT, posted BOOLEAN);"
           "INSERT INTO log VALUES(datetime('now'), 'old', 'https://h/files', 'post', '0');");
    // Opening the older file must add the failure column without losing the row "old", which is
    // then sent like any other.
    DelayedRequestQueue queue(path);
    ASSERT_TRUE(queue.isOpen());
    queue.setPacing(5ms, 20ms);
    queue.enqueue("https://h/files/AbCdEfGhIjKl/permissions", "bad");
    queue.enqueue("https://h/files", "good");

    std::mutex mutex;
    std::vector<std::string> attempts;
    queue.start([&](const DelayedRequest& row) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            attempts.push_back(row.body);
        }
        if (row.body == "bad") {
            // markFailed records the reason and returns true for an existing row. Returning Failed
            // then tells the loop not to retry it.
            EXPECT_TRUE(queue.markFailed(row.rowId, "\"x\" is not a valid e-mail address"));
            return Outcome::Failed;
        }
        queue.markPosted(row.rowId);
        return Outcome::Sent;
    });
    // pending() empties once "old" and "good" are posted and "bad" is failed, since a failed row
    // is no longer pending.
    ASSERT_TRUE(eventually([&] { return queue.pending().empty(); }));
    // Several idle polls later the failed row has still been tried once.
    std::this_thread::sleep_for(100ms);
    queue.stop();
    EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "bad"), 1);
    const auto failed = queue.failed();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].body, "bad");
    EXPECT_EQ(failed[0].failure, "\"x\" is not a valid e-mail address");
    // As with markPosted, a row id that does not exist reports false.
    EXPECT_FALSE(queue.markFailed(failed[0].rowId + 100, "no such row"));

    // The file stays readable for a program that knows only the original columns.
    EXPECT_EQ(queryText(path, "SELECT count(*) FROM log WHERE posted IS 0"), "1");
    DelayedRequestQueue reopened(path);
    EXPECT_TRUE(reopened.pending().empty());
    // Reopening shows the failed state and its reason are stored in the file.
    EXPECT_EQ(reopened.failed().size(), 1u);
}

TEST(DelayedRequestQueue, OneFailingRowDoesNotDelayTheOthers)
{
    TempDir dir;
    const std::string path = dir.file("delayedRequests");
    DelayedRequestQueue queue(path);
    // The back-off ceiling is one hour, so nothing caps the stuck row's doubling during the test.
    queue.setPacing(10ms, std::chrono::hours(1));
    queue.enqueue("https://h/files", "stuck");

    std::mutex mutex;
    std::vector<std::string> events;
    int stuckAttempts = 0;
    queue.start([&](const DelayedRequest& row) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(row.body);
        // The stuck row is always Unreachable while every other row is posted. stuckAttempts is
        // shared with the test thread and guarded by the mutex.
        if (row.body == "stuck") {
            ++stuckAttempts;
            return Outcome::Unreachable;
        }
        queue.markPosted(row.rowId);
        return Outcome::Sent;
    });
    // Eight failures: the stuck row's next attempt is 2.56 s away.
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return stuckAttempts >= 8;
        },
        30s));
    // Queued by another process: nothing wakes the loop, only its idle poll finds the row.
    long long attemptsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        attemptsBefore = stuckAttempts;
    }
    // A second queue object on the same file stands for another process; its enqueue cannot wake
    // the first queue's loop.
    DelayedRequestQueue other(path);
    other.enqueue("https://h/files", "fresh");
    // One pending row left means "fresh" was posted and only the stuck row remains.
    ASSERT_TRUE(eventually([&] { return queue.pending().size() == 1; }, 30s));
    queue.stop();
    // The new row went out before the stuck row's next attempt.
    const auto fresh = std::find(events.begin(), events.end(), "fresh");
    ASSERT_NE(fresh, events.end());
    // If no stuck attempt comes before "fresh" beyond those already counted, the new row went out
    // without waiting behind the stuck row's back-off. events is read after stop, so no callback
    // is still writing.
    EXPECT_EQ(std::count(events.begin(), fresh, "stuck"), attemptsBefore);
}
