#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace web::http::experimental::listener {
class http_listener;
}

// A scripted HTTPS server on 127.0.0.1 for replies the real key server never sends (non-JSON
// bodies, odd statuses, members of the wrong type). Its certificate is signed by the test
// authority tests/api/data/stub-ca.pem. Every request is recorded.
class HttpsStub {
public:
    struct Request {
        std::string method;
        std::string path; // with the query, as sent
        std::string authorization;
        std::string contentType;
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body = R"({"status": "ok"})";
        std::string contentType = "application/json";
    };
    using Handler = std::function<Reply(const Request&)>;

    HttpsStub();
    ~HttpsStub();

    HttpsStub(const HttpsStub&) = delete;
    HttpsStub& operator=(const HttpsStub&) = delete;

    // "https://127.0.0.1:PORT/"
    std::string baseUrl() const;
    static std::string caFile();

    // Replies to METHOD on an exact path (query included when given, else ignored). Unrouted
    // requests get 404 with a JSON error.
    void on(const std::string& method, const std::string& path, Handler handler);
    void on(const std::string& method, const std::string& path, Reply reply);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& method, const std::string& path) const;
    void clearRequests();

private:
    Reply dispatch(const Request& request);

    int port = 0;
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<Request> recorded;
    std::unique_ptr<web::http::experimental::listener::http_listener> listener;
};

// A free TCP port on 127.0.0.1 (bound and released).
int freeLoopbackPort();

// A TCP port on 127.0.0.1 that accepts connections and never answers.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string baseUrl() const;

private:
    int socketFd = -1;
    int port = 0;
};
