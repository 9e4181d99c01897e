#include "api/HttpExchange.h"

#include "api/TlsRuntime.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A pass-through stage appended to a client's pipeline. Its next stage is the client's
// transport (cpprestsdk's last stage, which every request of that client holds until it
// ends), so keeping a reference to it shows when the last request has let go.
class TransportHandle : public web::http::http_pipeline_stage {
public:
    pplx::task<web::http::http_response> propagate(web::http::http_request request) override
    {
        return next_stage()->propagate(std::move(request));
    }

    std::shared_ptr<web::http::http_pipeline_stage> transport() const { return next_stage(); }
};

} // namespace

// The transports of the clients this exchange created, each kept until only this list holds
// it; then it is released on the thread that looks (a sender or the destructor).
class HttpExchange::Transports {
public:
    void keep(std::shared_ptr<web::http::http_pipeline_stage> transport)
    {
        std::vector<std::shared_ptr<web::http::http_pipeline_stage>> idle;
        std::lock_guard<std::mutex> lock(mutex);
        takeIdle(idle);
        if (transport)
            held.push_back(std::move(transport));
        // `idle` is released after the lock, on this thread.
    }

    // True when every transport was released; false when one was still in use at `deadline`.
    bool releaseAll(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            std::vector<std::shared_ptr<web::http::http_pipeline_stage>> idle;
            {
                std::lock_guard<std::mutex> lock(mutex);
                takeIdle(idle);
                if (held.empty())
                    return true;
            }
            idle.clear();
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Leaves the transports still in use to cpprestsdk (only after the bound was reached).
    void abandon()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }

private:
    void takeIdle(std::vector<std::shared_ptr<web::http::http_pipeline_stage>>& idle)
    {
        std::vector<std::shared_ptr<web::http::http_pipeline_stage>> busy;
        for (auto& transport : held)
            (transport.use_count() == 1 ? idle : busy).push_back(std::move(transport));
        held.swap(busy);
    }

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<web::http::http_pipeline_stage>> held;
};

HttpExchange::HttpExchange()
    : HttpExchange(Settings())
{
}

HttpExchange::HttpExchange(Settings settings)
    : config(std::move(settings))
    , transports(std::make_unique<Transports>())
{
    TlsRuntime::keepUntilExit();
}

HttpExchange::~HttpExchange()
{
    if (!transports->releaseAll(std::chrono::steady_clock::now() + releaseBound))
        transports->abandon();
}

web::http::client::http_client_config HttpExchange::clientConfig() const
{
    web::http::client::http_client_config clientConfig;
    clientConfig.set_timeout(config.timeout);
    if (!config.followRedirects)
        clientConfig.set_max_redirects(0);
    if (!config.extraCaFile.empty()) {
        const std::string caFile = config.extraCaFile;
        // Adds to, never replaces, the default verification; verification stays on.
        clientConfig.set_ssl_context_callback([caFile](boost::asio::ssl::context& context) {
            boost::system::error_code ignored;
            context.load_verify_file(caFile, ignored);
        });
    }
    return clientConfig;
}

pplx::task<web::http::http_response> HttpExchange::send(const std::string& url, const web::http::method& method,
                                                        const web::http::http_headers* headers,
                                                        const web::json::value* jsonBody,
                                                        const std::optional<std::string>& textBody,
                                                        const pplx::cancellation_token& token) const
{
    web::http::http_request request(method);
    if (headers)
        request.headers() = *headers;
    if (jsonBody)
        request.set_body(*jsonBody);
    else if (textBody)
        request.set_body(*textBody);
    return send(url, std::move(request), token);
}

pplx::task<web::http::http_response> HttpExchange::send(const std::string& url, web::http::http_request request,
                                                        const pplx::cancellation_token& token) const
{
    web::http::client::http_client client(utility::conversions::to_string_t(url), clientConfig());
    auto handle = std::make_shared<TransportHandle>();
    client.add_handler(handle);
    transports->keep(handle->transport());
    return client.request(std::move(request), token);
}

pplx::task<web::http::http_response> HttpExchange::get(const std::string& url,
                                                       const pplx::cancellation_token& token) const
{
    return send(url, web::http::methods::GET, nullptr, nullptr, std::nullopt, token);
}

std::size_t HttpExchange::clientsInUse() const
{
    return transports->size();
}
