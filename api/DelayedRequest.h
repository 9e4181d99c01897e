#pragma once

#include <string>

// One queued request as read back from the queue: its row id, method ("post"), full URL and
// body text (UTF-8).
struct DelayedRequest
{
    long long rowId = 0;
    std::string method;
    std::string url;
    std::string body;
};
