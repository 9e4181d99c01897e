#include "keyserver/storage/AccessLogStore.h"

#include "keyserver/storage/StorageStatement.h"

AccessLogStore::AccessLogStore(StoreCore& storeCore)
    : StoreArea(storeCore)
{
}

// An attempt with the same outcome as the requester's latest one for the file is counted in
// that row (which takes the attempt's time): a requester repeating itself, a flood of refused
// requests say, adds one row to the owner's log, not one per request.
void AccessLogStore::recordAccess(long long fileId, const std::string& email, const std::string& outcome)
{
    const long long t = now();
    auto lease = pool.acquire();
    StorageStatement repeat(*lease,
                            "UPDATE access_log SET attempts = attempts + 1, attempted = ?1 WHERE id = "
                            "(SELECT max(id) FROM access_log WHERE file_id = ?2 AND email = ?3) AND outcome = ?4");
    if (repeat.bind(1, t).bind(2, fileId).bind(3, email).bind(4, outcome).run() > 0)
        return;
    StorageStatement s(*lease,
                       "INSERT INTO access_log(file_id, email, attempted, first_attempted, outcome) "
                       "VALUES(?1, ?2, ?3, ?3, ?4)");
    s.bind(1, fileId).bind(2, email).bind(3, t).bind(4, outcome).run();
}

std::vector<AccessRecord> AccessLogStore::accessLog(long long fileId, long long offset, long long limit)
{
    auto lease = pool.acquire();
    StorageStatement s(*lease,
                       "SELECT email, attempted, outcome, first_attempted, attempts FROM access_log WHERE file_id = ? "
                       "ORDER BY attempted DESC, id DESC LIMIT ? OFFSET ?");
    s.bind(1, fileId).bind(2, limit).bind(3, offset);
    return s.rows([](const StorageStatement& row) {
        return AccessRecord{row.text(0), row.integer(1), row.text(2), row.integer(3), row.integer(4)};
    });
}

long long AccessLogStore::accessLogSize(long long fileId)
{
    auto lease = pool.acquire();
    StorageStatement s(*lease, "SELECT count(*) FROM access_log WHERE file_id = ?");
    s.bind(1, fileId).step();
    return s.integer(0);
}
