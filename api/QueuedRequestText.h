#pragma once

#include "api/DelayedRequest.h"

#include <string>
#include <vector>

// A queued request in words for the person: what it does, to which file and whom, since
// when, and how it ended when the server refused it, instead of a URL and a JSON body.
class QueuedRequestText {
public:
    // `apiBase`: the key server's API address the rows were queued for; `rows`: every row of
    // the queue, where a grant finds its file's name in the file's registration.
    QueuedRequestText(std::string apiBase, const std::vector<DelayedRequest>& rows);

    // "Grant bob@example.org access to report.pdf (queued 2026-12-14 10:05 UTC)".
    std::string describe(const DelayedRequest& row) const;

private:
    std::string fileName(const std::string& guid) const;

    std::string api;
    std::vector<std::pair<std::string, std::string>> names; // file id, file name
};
