/*
 * Serves the files of one directory to GET and HEAD requests. The path without its first character
 * is the file name, which must pass PublishedVersions::isPlainFileName and name a regular file
 * that is not a symbolic link; the reply carries only the file's path, for the server to send.
 */
#include "keyserver/sites/DownloadHandler.h"

#include "keyserver/publish/PublishedVersions.h"

#include <boost/filesystem.hpp>

DownloadHandler::DownloadHandler(std::string dir)
    : directory(std::move(dir))
{
}

HttpResponse DownloadHandler::route(const HttpRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::error(405, "Method not allowed");
    const std::string name = request.path.empty() ? std::string() : request.path.substr(1);
    if (!PublishedVersions::isPlainFileName(name))
        return HttpResponse::error(404, "Not found");
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    const fs::path file = fs::path(directory) / name;
    // symlink_status: a link placed in the directory must not lead elsewhere.
    const auto status = fs::symlink_status(file, ec);
    // A lookup error, a missing entry, a directory and a link all answer the same 404.
    if (ec || !fs::is_regular_file(status))
        return HttpResponse::error(404, "Not found");
    HttpResponse r;
    r.status = 200;
    r.contentType = "application/octet-stream";
    r.filePath = file.string();
    return r;
}
