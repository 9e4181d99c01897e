/*
 * Lets key-server tests run on SQLite or on a shared PostgreSQL cluster, chosen by whether
 * VELMORA_TEST_POSTGRES_FILE is set and non-empty. On PostgreSQL, freshUrl() creates a new schema
 * and returns a URL bound to it, and useIn() writes such a URL into the [storage] section of a
 * server configuration. execute() reads that section back and runs SQL on whichever engine it
 * names.
 */
#include "tests/support/TestStorage.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace {
std::string readFile(const std::string& path)
{
    // Text mode, and a missing file reads as "".
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Calls `visit` with every line of the [storage] section of the configuration text (which it
// may change) and returns the text with those changes.
std::string withStorageLines(const std::string& text, const std::function<void(std::string& line)>& visit)
{
    std::istringstream lines(text);
    std::string out, line;
    bool inStorage = false;
    // Header lines switch the section but are never passed to visit; every line is written back
    // with "\n", even a last line that had none.
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            inStorage = line == "[storage]";
        else if (inStorage)
            visit(line);
        out += line + "\n";
    }
    return out;
}

// A schema name no other test of the run uses.
std::string newSchemaName()
{
    static std::atomic<int> counter{0};
    std::random_device random;
    // The pid separates concurrent test programs, the counter separates calls within one program,
    // and the random part lowers the chance of clashes; e.g. "t4242_1_123456".
    return "t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + std::to_string(random() % 1000000);
}
} // namespace

bool TestStorage::postgres()
{
    const char* file = std::getenv("VELMORA_TEST_POSTGRES_FILE");
    return file && *file;
}

std::string TestStorage::clusterUrl()
{
    if (!postgres())
        return {};
    std::string url = readFile(std::getenv("VELMORA_TEST_POSTGRES_FILE"));
    // The cluster writes the URL with a trailing newline, which would otherwise end up in the
    // connection string.
    while (!url.empty() && (url.back() == '\n' || url.back() == ' '))
        url.pop_back();
    if (url.empty())
        throw std::runtime_error("the PostgreSQL test cluster is not running (no URL in VELMORA_TEST_POSTGRES_FILE)");
    return url;
}

std::string TestStorage::freshUrl(const std::string& sqliteUrl)
{
    if (!postgres())
        return sqliteUrl;
    const std::string url = clusterUrl();
    std::unique_ptr<PGconn, void (*)(PGconn*)> connection(PQconnectdb(url.c_str()), PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot reach the PostgreSQL test cluster: " +
                                 std::string(PQerrorMessage(connection.get())));
    const std::string schema = newSchemaName();
    // The unique_ptr owners close the connection and clear the result on every exit path,
    // including the throws.
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(connection.get(), ("CREATE SCHEMA " + schema).c_str()),
                                                          PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error("cannot create a test schema: " + std::string(PQerrorMessage(connection.get())));
    // Every connection of a store opened on this URL works in the schema.
    return url + "?options=-csearch_path%3D" + schema;
}

void TestStorage::useIn(const std::string& configFile)
{
    if (!postgres())
        return;
    const std::string out = withStorageLines(readFile(configFile), [](std::string& line) {
        if (line.rfind("url", 0) == 0 || line.rfind("database", 0) == 0)
            line = "url = " + freshUrl({});
    });
    std::ofstream(configFile, std::ios::trunc) << out;
}

void TestStorage::execute(const std::string& configFile, const std::string& sql)
{
    std::string url;
    withStorageLines(readFile(configFile), [&](std::string& line) {
        const auto equals = line.find('=');
        if (equals != std::string::npos && line.compare(0, 3, "url") == 0) {
            url = line.substr(equals + 1);
            url.erase(0, url.find_first_not_of(' '));
        }
    });
    // A relative SQLite path is resolved against the configuration file's directory, e.g.
    // "sqlite:keys.db" beside /x/server/keyserver.ini becomes /x/server/keys.db.
    if (url.rfind("sqlite:", 0) == 0) {
        std::string path = url.substr(7);
        if (!path.empty() && path[0] != '/')
            path = configFile.substr(0, configFile.find_last_of('/') + 1) + path;
        sqlite3* raw = nullptr;
        // The file is opened without SQLITE_OPEN_CREATE, so a missing database fails instead of
        // being created empty.
        const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // sqlite3_open_v2 may hand back a handle even when it fails, so db takes ownership before
        // the status check.
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        if (opened != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        // The running server may hold a lock, so writes wait up to 10 s instead of failing with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db.get(), 10000);
        char* error = nullptr;
        if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("SQL failed: " + text);
        }
        return;
    }
    std::unique_ptr<PGconn, void (*)(PGconn*)> connection(PQconnectdb(url.c_str()), PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot reach " + url + ": " + PQerrorMessage(connection.get()));
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(connection.get(), sql.c_str()), PQclear);
    // TUPLES_OK is accepted as well, so a SELECT passes; its rows are discarded.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK && PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error("SQL failed: " + std::string(PQerrorMessage(connection.get())));
}
