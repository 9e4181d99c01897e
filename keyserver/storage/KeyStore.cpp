/*
 * Constructs the core first, then gives each area a reference to that core, so all areas share one
 * pool.
 */
#include "keyserver/storage/KeyStore.h"

KeyStore::KeyStore(const std::string& url, std::size_t connections)
    : StoreCore(url, connections)
    , AccountStore(static_cast<StoreCore&>(*this))
    , FileStore(static_cast<StoreCore&>(*this))
    , ContactStore(static_cast<StoreCore&>(*this))
    , AccessLogStore(static_cast<StoreCore&>(*this))
    , MailOutbox(static_cast<StoreCore&>(*this))
{
}
