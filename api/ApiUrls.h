#pragma once

#include <string>

// The key server's addresses. The defaults are compiled in; the environment variables
// VELMORA_API_URL, VELMORA_PORTAL_URL and VELMORA_DOWNLOAD_URL replace them for a self-hosted
// or local server. Every base ends with "/" so that paths can be appended directly.
class ApiUrls {
public:
    // Compiled-in defaults, each overridden by its environment variable when that is set and
    // not empty.
    static ApiUrls fromEnvironment();
    // Explicit bases (a missing trailing "/" is added).
    ApiUrls(std::string apiBase, std::string portalBase, std::string downloadBase);

    const std::string& apiBase() const { return api; }
    const std::string& portalBase() const { return portal; }
    const std::string& downloadBase() const { return download; }

    std::string usersUrl() const { return api + "users/"; }
    std::string filesUrl() const { return api + "files"; }
    std::string reEncryptUrl() const { return api + "re_encrypt"; }
    std::string authenticateUrl() const { return api + "users/authenticate"; }
    std::string versionsUrl() const { return api + "app/versions"; }
    std::string signUpUrl() const { return portal + "client/signup"; }
    // A page of the portal: its base followed by `relative` ("product/", "#file|ID|permissions").
    std::string portalPage(const std::string& relative) const { return portal + relative; }

private:
    std::string api;
    std::string portal;
    std::string download;
};
