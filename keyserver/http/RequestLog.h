#pragma once

#include <mutex>
#include <ostream>
#include <string>

// The server's log: one line per request (site, method, path, status, milliseconds) and
// a few events. Bodies, password values and keys are never written here.
class RequestLog {
public:
    explicit RequestLog(std::ostream& out)
        : out(out)
    {
    }

    void request(const std::string& site, const std::string& method, const std::string& path, int status,
                 double milliseconds);
    void event(const std::string& text);

private:
    std::mutex mutex;
    std::ostream& out;
};
