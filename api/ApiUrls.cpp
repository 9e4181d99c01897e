/*
 * Builds the server addresses from environment overrides or compiled-in defaults and makes each
 * base end with a slash.
 */
#include "api/ApiUrls.h"

#include <cstdlib>
#include <utility>

namespace {

std::string withTrailingSlash(std::string base)
{
    // An empty base becomes "/", "x/api" becomes "x/api/", and a base already ending in "/" stays
    // as it is.
    if (base.empty() || base.back() != '/')
        base.push_back('/');
    return base;
}

std::string fromEnvironmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An empty variable counts as unset and gives the fallback.
    if (value && *value)
        return value;
    return fallback;
}

} // namespace

ApiUrls ApiUrls::fromEnvironment()
{
    return ApiUrls(fromEnvironmentOr("VELMORA_API_URL", VELMORA_DEFAULT_API_URL),
                   fromEnvironmentOr("VELMORA_PORTAL_URL", VELMORA_DEFAULT_PORTAL_URL),
                   fromEnvironmentOr("VELMORA_DOWNLOAD_URL", VELMORA_DEFAULT_DOWNLOAD_URL));
}

ApiUrls::ApiUrls(std::string apiBase, std::string portalBase, std::string downloadBase)
    : api(withTrailingSlash(std::move(apiBase)))
    , portal(withTrailingSlash(std::move(portalBase)))
    , download(withTrailingSlash(std::move(downloadBase)))
{
}
