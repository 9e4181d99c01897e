#pragma once

#include "api/DelayedRequest.h"
#include "api/DelayedRequestQueue.h"

#include <cpprest/json.h>

#include <chrono>
#include <memory>
#include <string>

class ServerLink;

// The requests sent later: queued here (registrations, grants, revocations), sent one by one
// by the queue's thread once a sign-in has reached the server, and confirmed or reported as
// refused through the link's callbacks.
class QueueSender {
public:
    QueueSender(ServerLink& serverLink, const std::string& queuePath, std::chrono::milliseconds poll,
                std::chrono::milliseconds maxBackoff);

    void queueRequest(const std::string& url, const web::json::value& body);
    // Starts the queue thread; later calls do nothing.
    void start();
    void stop();
    // Sends one row (called by the queue thread).
    DelayedRequestQueue::Outcome send(const DelayedRequest& row);
    bool isPermissionsUrl(const std::string& url) const;
    bool isRevocationUrl(const std::string& url) const;
    // Whether the server knows the file of a grant's or revocation's URL.
    bool fileExists(const std::string& permissionsUrl);
    DelayedRequestQueue& queue() { return *rows; }

private:
    // Whether a pending row queued before `row` changes access to the same file (or any row
    // changes access to a whole contact), so `row` must wait for it.
    bool waitsForEarlierChange(const DelayedRequest& row) const;
    // A row the server did not accept: tried again later, or kept as failed and reported.
    DelayedRequestQueue::Outcome refused(const DelayedRequest& row, int status, const web::json::value& reply);
    // A row the server accepted: marked posted and confirmed to the user.
    void accepted(const DelayedRequest& row, const web::json::value& reply);

    ServerLink& link;
    std::unique_ptr<DelayedRequestQueue> rows;
};
