#include "keyserver/KeyServer.h"

KeyServer::KeyServer(KeyServerConfig c, std::ostream& logStream)
    : config(std::move(c)),
      log(logStream),
      keyStore(config.databaseFile),
      accounts(keyStore, config, log, config.portal.httpsUrl()),
      apiHandler(keyStore, accounts, config),
      portalHandler(keyStore, accounts),
      downloadHandler(config.downloadDirectory)
{
}

KeyServer::~KeyServer()
{
    stop();
}

void KeyServer::start()
{
    apiEndpoint = std::make_unique<HttpsEndpoint>("api", config.api, config.certificateFile, config.privateKeyFile,
                                                  apiHandler, log);
    portalEndpoint = std::make_unique<HttpsEndpoint>("portal", config.portal, config.certificateFile,
                                                     config.privateKeyFile, portalHandler, log);
    downloadEndpoint = std::make_unique<HttpsEndpoint>("download", config.download, config.certificateFile,
                                                       config.privateKeyFile, downloadHandler, log);
    try {
        apiEndpoint->open();
        portalEndpoint->open();
        downloadEndpoint->open();
    } catch (...) {
        stop();
        throw;
    }
    log.event("api " + config.api.httpsUrl() + " portal " + config.portal.httpsUrl() + " download " +
              config.download.httpsUrl());
}

void KeyServer::stop()
{
    downloadEndpoint.reset();
    portalEndpoint.reset();
    apiEndpoint.reset();
}
