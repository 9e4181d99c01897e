#include "tests/support/TestStorage.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace {
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A schema name no other test of the run uses.
std::string newSchemaName()
{
    static std::atomic<int> counter{0};
    std::random_device random;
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
    std::istringstream lines(readFile(configFile));
    std::string out, line;
    bool inStorage = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            inStorage = line == "[storage]";
        if (inStorage && (line.rfind("url", 0) == 0 || line.rfind("database", 0) == 0))
            line = "url = " + freshUrl({});
        out += line + "\n";
    }
    std::ofstream(configFile, std::ios::trunc) << out;
}
