/*
 * Collects bound values as text, each with a type and a format, and sends them to
 * PostgresConnection::run on the first step() or on every run(). Results are read in text form.
 * integer() also reads booleans, and blob() decodes bytea hex output. An int8 parameter is typed
 * explicitly, while a text parameter carries type 0 so that the server infers its type from the
 * statement.
 */
#include "keyserver/storage/PostgresStatement.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace {
// Type OIDs of the parameters that are not left to PostgreSQL to infer.
constexpr unsigned int int8Type = 20;
constexpr unsigned int byteaType = 17;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

PostgresStatement::PostgresStatement(PostgresConnection& c, const std::string& text)
    : connection(c)
    , sql(text)
{
}

PostgresStatement::Parameter& PostgresStatement::parameter(int index)
{
    // Indexes run from 1 to 1000. Binding ?3 first grows the list to three entries, and the two
    // unbound ones are sent as typeless NULLs.
    if (index < 1 || index > 1000)
        throw std::out_of_range("statement parameter index " + std::to_string(index));
    if (static_cast<std::size_t>(index) > parameters.size())
        parameters.resize(static_cast<std::size_t>(index));
    return parameters[static_cast<std::size_t>(index) - 1];
}

void PostgresStatement::bind(int index, long long value)
{
    // Sent as decimal text with type int8, so the server does not have to guess its type.
    parameter(index) = Parameter{int8Type, false, false, std::to_string(value)};
}

void PostgresStatement::bind(int index, const std::string& text)
{
    parameter(index) = Parameter{0, false, false, text};
}

void PostgresStatement::bindBlob(int index, const std::string& bytes)
{
    // The raw bytes are sent in binary format, so they need no escaping and may contain zero
    // bytes.
    parameter(index) = Parameter{byteaType, false, true, bytes};
}

void PostgresStatement::bindNull(int index)
{
    parameter(index) = Parameter{};
}

void PostgresStatement::execute()
{
    PostgresConnection::Parameters p;
    for (const auto& parameter : parameters) {
        p.types.push_back(parameter.type);
        // A null entry is passed as a null pointer. Lengths are read only for binary values, so
        // the length of an empty string for a null does no harm.
        p.values.push_back(parameter.null ? nullptr : parameter.value.c_str());
        p.lengths.push_back(static_cast<int>(parameter.value.size()));
        p.formats.push_back(parameter.binary ? 1 : 0);
    }
    result = connection.run(sql, p);
    // The cursor is reset to before the first row, so the next step() reads row 0.
    row = -1;
}

bool PostgresStatement::step()
{
    if (!result)
        execute();
    // Once the rows are used up, step() keeps returning false; it does not execute the statement
    // again.
    if (row + 1 >= PQntuples(result.get()))
        return false;
    ++row;
    return true;
}

long long PostgresStatement::run()
{
    execute();
    const char* count = PQcmdTuples(result.get());
    // PQcmdTuples gives the affected row count for INSERT, UPDATE and DELETE and an empty string
    // for other commands, which counts as 0.
    return count && *count ? std::atoll(count) : 0;
}

const char* PostgresStatement::value(int column) const
{
    // Requires a row fetched by step(). Reading before the first step or past the last column
    // throws.
    if (!result || row < 0 || column < 0 || column >= PQnfields(result.get()))
        throw std::out_of_range("no such result column");
    return PQgetvalue(result.get(), row, column);
}

long long PostgresStatement::integer(int column) const
{
    const char* v = value(column);
    // Booleans come as "t" and "f".
    if (v[0] == 't' && !v[1])
        return 1;
    if (v[0] == 'f' && !v[1])
        return 0;
    // PQgetvalue returns an empty string for NULL, so a NULL reads as 0.
    return std::atoll(v);
}

std::string PostgresStatement::text(int column) const
{
    const char* v = value(column);
    return std::string(v, static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
}

std::string PostgresStatement::blob(int column) const
{
    std::string v = text(column);
    // Columns that are not bytea come back unchanged, in their text form.
    if (PQftype(result.get(), column) != byteaType)
        return v;
    // bytea in text form: "\x" and two hex digits a byte.
    if (v.size() < 2 || v[0] != '\\' || v[1] != 'x' || v.size() % 2)
        throw std::runtime_error("unexpected bytea text from the database");
    std::string bytes;
    // "\x0aff" is 6 characters long and decodes to 2 bytes, 10 and 255, computed as high*16+low
    // for each pair.
    bytes.reserve(v.size() / 2 - 1);
    for (std::size_t i = 2; i < v.size(); i += 2) {
        const int high = hexValue(v[i]), low = hexValue(v[i + 1]);
        if (high < 0 || low < 0)
            throw std::runtime_error("unexpected bytea text from the database");
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

bool PostgresStatement::isNull(int column) const
{
    // Called only for its bounds and row check before PQgetisnull.
    value(column);
    return PQgetisnull(result.get(), row, column) != 0;
}

int PostgresStatement::columnCount() const
{
    return result ? PQnfields(result.get()) : 0;
}

std::string PostgresStatement::columnName(int column) const
{
    const char* name = result ? PQfname(result.get(), column) : nullptr;
    // Without a result, or for a column out of range, the name is empty.
    return name ? name : "";
}

EngineStatement::Kind PostgresStatement::columnKind(int column) const
{
    // Without a result the type is 0, which falls through to Text.
    const unsigned int type = result ? PQftype(result.get(), column) : 0;
    if (type == byteaType)
        return Kind::Blob;
    // int8, int2, int4, bool
    if (type == int8Type || type == 21 || type == 23 || type == 16)
        return Kind::Integer;
    return Kind::Text;
}
