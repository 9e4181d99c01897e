#pragma once

#include "keyserver/http/ListenAddress.h"
#include "keyserver/publish/PublishSettings.h"

#include <string>

// What the sites and the account service read: the [accounts] section, the portal's address
// for mailed links, and the publishing settings behind the version answer.
struct SiteSettings : PublishSettings {
    static constexpr int minimumPasswordIterations = 200000;

    ListenAddress portal;
    std::string portalPublicUrl; // the portal's address in mailed links; empty: its listen address
    bool autoVerify = false;
    int passwordIterations = minimumPasswordIterations;
    long long unverifiedSeconds = 7LL * 24 * 3600;
    long long apiKeyIdleSeconds = 30LL * 24 * 3600;
    long long invitationsPerDay = 20; // invitation mails one account may cause in a day

    // The portal's address as users reach it (mailed links), ending in "/".
    std::string portalUrl() const { return portalPublicUrl.empty() ? portal.httpsUrl() : portalPublicUrl; }
};
