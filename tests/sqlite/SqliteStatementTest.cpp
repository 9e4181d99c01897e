#include "sqlite/SqliteDatabase.h"
#include "sqlite/SqliteStatement.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

class SqliteStatementTest : public ::testing::Test {
protected:
    void SetUp() override { db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, data BLOB);"); }

    SqliteDatabase db{":memory:"};
};

// Whatever a value holds, it is stored and read back as that value: text that looks like SQL
// never changes the statement, NUL bytes are kept, and an empty value is not NULL.
TEST_F(SqliteStatementTest, BoundValuesComeBackUnchanged)
{
    struct Case {
        std::optional<std::string> name;
        std::optional<long long> n;
        std::string data;
    };
    const Case cases[] = {
        {std::string("x'); DROP TABLE t; --"), 1, std::string("\0\1\2\xff", 4)},
        {std::string("nul\0inside", 10), -9223372036854775807LL - 1, ""},
        {std::string(), 0, std::string(1, '\0')},
        {std::nullopt, std::nullopt, "plain"},
    };
    for (const Case& c : cases)
        SqliteStatement(db, "INSERT INTO t(name, n, data) VALUES(?1, ?2, ?3);")
            .bind(1, c.name)
            .bind(2, c.n)
            .bindBlob(3, c.data)
            .run();

    SqliteStatement select(db, "SELECT name, n, data FROM t ORDER BY id;");
    for (const Case& c : cases) {
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.optionalText(0), c.name);
        EXPECT_EQ(select.optionalInteger(1), c.n);
        EXPECT_EQ(select.blob(2), c.data);
        EXPECT_EQ(select.isNull(0), !c.name.has_value());
    }
    EXPECT_FALSE(select.step());
}

// Each row is counted once: the changes of the last statement and the row id it added.
TEST_F(SqliteStatementTest, ChangesAndRowIdsFollowTheLastStatement)
{
    SqliteStatement(db, "INSERT INTO t(name) VALUES('a');").run();
    SqliteStatement(db, "INSERT INTO t(name) VALUES('b');").run();
    EXPECT_EQ(db.lastInsertRowId(), 2);
    SqliteStatement(db, "UPDATE t SET n = 5 WHERE name = ?1;").bind(1, std::string("nobody")).run();
    EXPECT_EQ(db.changes(), 0);
    SqliteStatement(db, "UPDATE t SET n = 5;").run();
    EXPECT_EQ(db.changes(), 2);
}

// The result's columns as the key server reads them to copy a table between engines.
TEST_F(SqliteStatementTest, ResultColumnsAreDescribed)
{
    SqliteStatement select(db, "SELECT id, name, data, n + 1 AS next FROM t;");
    ASSERT_EQ(select.columnCount(), 4);
    const char* names[] = {"id", "name", "data", "next"};
    const char* types[] = {"INTEGER", "TEXT", "BLOB", ""};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(select.columnName(column), names[column]);
        EXPECT_EQ(select.declaredType(column), types[column]);
    }
}

// Errors throw with SQLite's own words, whichever step fails, and leave the connection usable.
TEST_F(SqliteStatementTest, ErrorsThrowWithSqlitesMessage)
{
    try {
        SqliteStatement(db, "SELECT * FROM missing;");
        FAIL() << "a statement on a missing table was prepared";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no such table: missing"), std::string::npos) << e.what();
    }
    EXPECT_THROW(SqliteStatement(db, "SELECT ?1;").bind(2, 1LL), std::runtime_error);
    db.execute("CREATE TABLE u(v TEXT UNIQUE);");
    SqliteStatement(db, "INSERT INTO u VALUES('x');").run();
    try {
        SqliteStatement(db, "INSERT INTO u VALUES('x');").run();
        FAIL() << "a duplicate was inserted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
    }
    SqliteStatement count(db, "SELECT count(*) FROM u;");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 1);
}

} // namespace
