#pragma once

#include <string>

// One queued request as read back from the queue: its row id, method ("post"), full URL and
// body text (UTF-8); for a row given up on, the reason the server gave; and who queued it:
// the account's user id on the server at `server` (the API base address). A row of the older
// format has no owner (accountId 0, server "").
struct DelayedRequest {
    long long rowId = 0;
    std::string method;
    std::string url;
    std::string body;
    std::string failure;
    std::string queued; // when it was queued, "YYYY-MM-DD HH:MM:SS" (UTC)
    long long accountId = 0;
    std::string server;
};
