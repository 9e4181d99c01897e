#include "sqlite/SqliteDatabase.h"
#include "sqlite/SqliteStatement.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

long long countRows(SqliteDatabase& db)
{
    SqliteStatement count(db, "SELECT count(*) FROM t;");
    return count.step() ? count.integer(0) : -1;
}

// A file that cannot be opened, and SQL that cannot run, are errors that name the cause.
TEST(SqliteDatabaseTest, FailuresThrowWithTheirCause)
{
    TemporaryDirectory dir;
    const std::string missing = dir.file("no-such-folder/db.sqlite");
    try {
        SqliteDatabase db(missing);
        FAIL() << "opened " << missing;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }

    SqliteDatabase db(dir.file("db.sqlite"));
    try {
        db.execute("CREATE TABLE t(;");
        FAIL() << "ran broken SQL";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
    }
}

// A backup replaces an older file at the destination with a whole copy of the live database
// and leaves no partial file behind; a destination that cannot be written is an error.
TEST(SqliteDatabaseTest, BackupReplacesTheDestinationWithACompleteCopy)
{
    TemporaryDirectory dir;
    SqliteDatabase live(dir.file("live.sqlite"));
    live.execute("PRAGMA journal_mode = WAL; CREATE TABLE t(v TEXT);");
    for (int i = 0; i < 100; ++i)
        SqliteStatement(live, "INSERT INTO t VALUES(?1);").bind(1, std::string(500, 'a' + i % 26)).run();

    const std::string destination = dir.file("copy.sqlite");
    std::ofstream(destination) << "an older file";
    live.backupTo(destination);
    EXPECT_NE(access((destination + ".partial").c_str(), F_OK), 0);
    {
        SqliteDatabase copy(destination);
        EXPECT_EQ(countRows(copy), 100);
    }

    EXPECT_THROW(live.backupTo(dir.file("no-such-folder/copy.sqlite")), std::runtime_error);
    EXPECT_EQ(countRows(live), 100);
}

} // namespace
