#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>
#include <vector>

// The threads that run the key server's sockets and request handlers: one io_context
// shared by the three sites.
class IoThreadPool {
public:
    explicit IoThreadPool(unsigned threads = defaultSize());
    ~IoThreadPool();
    IoThreadPool(const IoThreadPool&) = delete;
    IoThreadPool& operator=(const IoThreadPool&) = delete;

    boost::asio::io_context& context() { return io; }
    void start();
    // Lets the threads finish the work that is left and joins them.
    void join();

    // Four threads per core, at least 8 and at most 40: every core stays busy while some
    // requests wait on the database, without the switching a larger pool costs.
    static unsigned defaultSize();

private:
    void run() noexcept;

    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    unsigned size;
    std::vector<std::thread> threads;
};
