#pragma once

#include "keyserver/storage/StoreCore.h"

#include <utility>

// The base of each area of the key store (accounts, files, contacts, access log, outbox): the
// shared pool, transactions and clock of the StoreCore it was made with.
class StoreArea {
protected:
    explicit StoreArea(StoreCore& storeCore)
        : core(storeCore)
        , pool(storeCore.pool)
    {
    }

    template <class Work> auto inTransaction(Work work) { return core.inTransaction(std::move(work)); }
    long long now() const { return core.now(); }
    long long nowMilliseconds() const { return core.nowMilliseconds(); }

    StoreCore& core;
    StoragePool& pool;
};
