/*
 * Holds the engine statement that the connection prepares from the SQL text.
 */
#include "keyserver/storage/StorageStatement.h"

#include "keyserver/storage/StorageConnection.h"

StorageStatement::StorageStatement(StorageConnection& connection, const std::string& sql)
    : s(connection.prepare(sql))
{
}
