#include "sqlite/SqliteDatabase.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every database of ours holds secrets (password verifiers and wrapped keys on the key server;
// file names, recipients and messages in the client's queue): the file is created 0600,
// whatever the umask, before SQLite opens it, and a file left wider by an older release is
// narrowed. SQLite gives the journal, -wal and -shm files it creates the database's own mode;
// ones that exist already are narrowed too.
void keepPrivate(const std::string& path)
{
    if (path.empty() || path == ":memory:")
        return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        ::chmod((path + suffix).c_str(), 0600);
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::string& path)
{
    keepPrivate(path);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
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

void SqliteDatabase::backupTo(const std::string& destination)
{
    const std::string partial = destination + ".partial";
    std::remove(partial.c_str());
    // A copy is as secret as the database: readable by its owner alone, whatever the umask.
    const int created = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created < 0 || ::fchmod(created, 0600) != 0) {
        if (created >= 0)
            ::close(created);
        throw std::runtime_error("cannot write the backup " + destination);
    }
    ::close(created);
    {
        SqliteDatabase copy(partial);
        sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", db, "main");
        if (!backup)
            throw std::runtime_error("cannot back up to " + destination + ": " + sqlite3_errmsg(copy.db));
        // All pages in one step: the copy is one snapshot, and writers of the live database
        // (WAL mode) are not held up by it.
        int rc = SQLITE_OK;
        while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(50);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) {
            const std::string message = sqlite3_errstr(rc);
            std::remove(partial.c_str());
            throw std::runtime_error("backup to " + destination + " failed: " + message);
        }
        copy.execute("PRAGMA journal_mode = DELETE");
    }
    const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || std::rename(partial.c_str(), destination.c_str()) != 0) {
        std::remove(partial.c_str());
        throw std::runtime_error("cannot write the backup " + destination);
    }
}
