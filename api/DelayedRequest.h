#pragma once

#include <string>

// One queued request as read back from the queue: its row id, method ("post"), full URL and
// body text (UTF-8); for a row given up on, the reason the server gave.
struct DelayedRequest
{
    long long rowId = 0;
    std::string method;
    std::string url;
    std::string body;
    std::string failure;
};
