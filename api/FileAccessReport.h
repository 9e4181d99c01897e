#pragma once

#include <string>
#include <vector>

// Who may open one of the owner's files and who asked to, as the key server reports it.
// Times are UTC texts "YYYY-MM-DDTHH:MM:SSZ"; an empty text means none (never expires,
// never opened).
struct FileAccessReport {
    struct Grantee {
        std::string email;
        std::string grantedOn;
        std::string expires;
        bool expired = false;
        std::string lastOpened;
    };
    struct Attempt {
        std::string email;
        std::string time;
        std::string outcome; // "opened" or the reason of a refusal
    };

    std::vector<Grantee> grantees;
    std::vector<Attempt> log; // newest first
    long long logTotal = 0; // entries on the server; more than `log` holds when it was cut short
};
