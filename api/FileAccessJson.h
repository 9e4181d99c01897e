#pragma once

#include "api/FileAccessReport.h"

#include <cpprest/json.h>

#include <vector>

// FileAccessReport to and from the key server's JSON (kept apart from the report itself so
// that code without cpprestsdk can use the report).
class FileAccessJson {
public:
    // Reads the "objects" of a permissions reply; throws the JSON library's exception when
    // the reply is not one.
    static std::vector<FileAccessReport::Grantee> grantees(const web::json::value& reply);
    // Reads the "objects" of an access-log reply; `total` receives "meta"."total_count".
    static std::vector<FileAccessReport::Attempt> attempts(const web::json::value& reply, long long& total);
    // The report for scripts: {"grantees": [...], "access_log": [...], "access_log_total": N}.
    static web::json::value toJson(const FileAccessReport& report);
};
