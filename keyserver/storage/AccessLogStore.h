#pragma once

#include "keyserver/storage/StoreArea.h"
#include "keyserver/storage/StoreRecords.h"

#include <string>
#include <vector>

// The access log of a file: every re-encryption asked for it, with its outcome (a requester's
// repeats of its latest outcome counted in that row).
class AccessLogStore : protected StoreArea {
public:
    // The outcome of an answered re-encryption in the access log.
    static constexpr const char* accessOpened = "opened";

    explicit AccessLogStore(StoreCore& core);

    void recordAccess(long long fileId, const std::string& email, const std::string& outcome);
    // Latest attempt first.
    std::vector<AccessRecord> accessLog(long long fileId, long long offset, long long limit);
    long long accessLogSize(long long fileId);
};
