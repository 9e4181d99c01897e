#pragma once

#include "keyserver/http/RequestHandler.h"

#include <string>

// The download host: serves the installers kept in one directory. Only plain file names
// directly inside it are served, so no request can reach any other file.
class DownloadHandler : public RequestHandler {
public:
    explicit DownloadHandler(std::string directory);

protected:
    HttpResponse route(const HttpRequest& request) override;

private:
    std::string directory;
};
