#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <chrono>
#include <cstddef>

// What one client may cost the server: timeouts, sizes and open connections of the HTTPS
// transport, and the budget of password checks. Read from the [limits] section of
// keyserver.ini; every key is optional.
struct ServerLimits {
    std::chrono::seconds handshakeTimeout{10}; // TLS handshake after the TCP accept
    std::chrono::seconds headerTimeout{10}; // from the first byte of a request to its blank line
    std::chrono::seconds bodyTimeout{10}; // grace before the minimum rate applies to a body
    std::size_t minimumRate = 4096; // bytes/s a body (and a response) must average
    std::chrono::seconds idleTimeout{30}; // keep-alive connection without a request
    std::chrono::seconds shutdownTimeout{10}; // requests in flight finish within this on SIGTERM
    std::size_t headerLimit = 16 * 1024; // request line and fields: 431 past it
    std::size_t bodyLimit = 1024 * 1024; // announced or received body: 413 past it
    std::size_t maxConnections = 256; // open connections per site; more wait in the backlog

    // Password checks (log-in, sign-up, the portal's forms): token buckets per client address
    // and per account, and how many PBKDF2 computations run at once.
    double addressBurst = 30;
    double addressPerMinute = 30;
    double accountBurst = 10;
    double accountPerMinute = 6;
    unsigned passwordConcurrency = 0; // 0: one less than the cores, at least 1
    std::chrono::milliseconds passwordWait{1000}; // how long a check waits for a free slot

    // Reads the [limits] section; throws std::invalid_argument naming the key.
    static ServerLimits load(const boost::property_tree::ptree& tree);
    // passwordConcurrency with 0 resolved against the machine's cores.
    unsigned passwordSlots() const;
};
