#pragma once

#include "keyserver/storage/AccessLogStore.h"
#include "keyserver/storage/AccountStore.h"
#include "keyserver/storage/ContactStore.h"
#include "keyserver/storage/FileStore.h"
#include "keyserver/storage/MailOutbox.h"
#include "keyserver/storage/StoreCore.h"

#include <cstddef>
#include <string>

// The key server's persistent state in SQLite (WAL mode) or PostgreSQL, with a versioned
// schema: one object with the methods of every area (accounts and keys, files and grants,
// contacts and notifications, access log, mail outbox) over one connection pool. Every method
// is safe to call from any thread and takes a connection of its own from the pool (no lock
// around the database); all SQL with outside values is prepared. Nothing a later request
// relies on is kept in memory, so several servers can share one PostgreSQL database.
class KeyStore : public StoreCore,
                 public AccountStore,
                 public FileStore,
                 public ContactStore,
                 public AccessLogStore,
                 public MailOutbox {
public:
    explicit KeyStore(const std::string& url, std::size_t connections = 0);

    using StoreCore::now;
    using StoreCore::nowMilliseconds;
};
