/*
 * Builds a statement from the SQL prepared by the given connection.
 */
#include "keyserver/StorageStatement.h"

#include "keyserver/StorageConnection.h"

StorageStatement::StorageStatement(StorageConnection& connection, const std::string& sql)
    : s(connection.prepare(sql))
{
}
