#include "api/HttpExchange.h"

#include <utility>

HttpExchange::HttpExchange(Settings settings)
    : config(std::move(settings))
{
}

web::http::client::http_client_config HttpExchange::clientConfig() const
{
    web::http::client::http_client_config clientConfig;
    clientConfig.set_timeout(config.timeout);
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

pplx::task<web::http::http_response> HttpExchange::send(const std::string& url,
                                                        const web::http::method& method,
                                                        const web::http::http_headers* headers,
                                                        const web::json::value* jsonBody,
                                                        const std::optional<std::string>& textBody,
                                                        const pplx::cancellation_token& token) const
{
    web::http::client::http_client client(utility::conversions::to_string_t(url), clientConfig());
    web::http::http_request request(method);
    if (headers)
        request.headers() = *headers;
    if (jsonBody)
        request.set_body(*jsonBody);
    else if (textBody)
        request.set_body(*textBody);
    return client.request(request, token);
}
