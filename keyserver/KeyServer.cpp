/*
 * Builds the whole server from the config: store, mailer, accounts, the three site handlers and a
 * password budget, with one database health check shared by all three handlers. start makes an IO
 * thread pool and one HTTPS endpoint per site and opens them. It then purges expired sign-ups once
 * and on a repeating timer, and starts the mailer and the pool. stop closes the endpoints, waits
 * for them up to a shared deadline, aborts what remains, joins the threads, and only then stops
 * the mailer.
 */
#include "keyserver/KeyServer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

KeyServer::KeyServer(KeyServerConfig c, std::ostream& logStream)
    : config(std::move(c))
    , log(logStream)
    , keyStore(config.storage(), config.storageConnections)
    , mailer(keyStore, config.mail, log)
    , accounts(keyStore, config, mailer, config.portalUrl())
    , apiHandler(keyStore, accounts, mailer, config)
    , portalHandler(keyStore, accounts)
    , downloadHandler(config.downloadDirectory)
    , passwordBudget(config.limits)
{
    // One lambda is copied to all three handlers, so each reports the same store health.
    const auto databaseAnswers = [this] { return keyStore.healthy(); };
    apiHandler.setHealthCheck(databaseAnswers);
    portalHandler.setHealthCheck(databaseAnswers);
    downloadHandler.setHealthCheck(databaseAnswers);
}

KeyServer::~KeyServer()
{
    stop();
}

void KeyServer::start()
{
    // A second start while the pool exists does nothing.
    if (threads)
        return;
    threads = std::make_unique<IoThreadPool>();
    // The lambda captures by reference and is only called within start.
    const auto endpoint = [&](const char* site, const ListenAddress& address, RequestHandler& handler) {
        return std::make_shared<HttpsEndpoint>(threads->context(), site, address, config.certificateFile,
                                               config.privateKeyFile, config.limits, handler, log, &passwordBudget,
                                               config.trustedProxies);
    };
    apiEndpoint = endpoint("api", config.api, apiHandler);
    portalEndpoint = endpoint("portal", config.portal, portalHandler);
    downloadEndpoint = endpoint("download", config.download, downloadHandler);
    try {
        apiEndpoint->open();
        portalEndpoint->open();
        downloadEndpoint->open();
    } catch (...) {
        // If any endpoint fails to open, the endpoints already made are torn down before the
        // exception goes on.
        stop();
        throw;
    }
    // The first purge runs now; the timer's first one follows after purgeInterval.
    accounts.removeExpired();
    // The timer lives on a strand, so its handlers and the cancel posted by stopEndpoints never
    // run concurrently.
    purgeTimer.emplace(boost::asio::make_strand(threads->context()));
    schedulePurge();
    mailer.start();
    // The pool's threads start only after the endpoints, timer and mailer are set up.
    threads->start();
    log.event("api " + config.api.httpsUrl() + " portal " + config.portal.httpsUrl() + " download " +
              config.download.httpsUrl());
}

void KeyServer::stop()
{
    stopEndpoints();
    // After the requests: a message queued by the last of them waits in the outbox.
    mailer.stop();
}

void KeyServer::schedulePurge()
{
    // Rescheduling from the handler keeps exactly one wait pending at a time.
    purgeTimer->expires_after(config.purgeInterval);
    purgeTimer->async_wait([this](const boost::system::error_code& error) {
        // A cancelled wait reports an error, which ends the chain.
        if (error)
            return;
        try {
            accounts.removeExpired();
        } catch (const std::exception& e) {
            log.event(std::string("removing expired sign-ups failed: ") + e.what());
        }
        schedulePurge();
    });
}

void KeyServer::stopEndpoints()
{
    // Without a pool (never started, or already stopped) there is nothing to stop, so the
    // destructor's stop after an explicit one is harmless.
    if (!threads)
        return;
    // Through the timer's strand, so that a purge running now does not wait again after it.
    if (purgeTimer)
        boost::asio::post(purgeTimer->get_executor(), [this] { purgeTimer->cancel(); });
    {
        // Every reference to an endpoint goes before the io_context its strands belong to.
        const std::shared_ptr<HttpsEndpoint> endpoints[] = {apiEndpoint, portalEndpoint, downloadEndpoint};
        for (const auto& e : endpoints)
            e->close();
        // One deadline is shared by all three endpoints, not one per endpoint.
        const auto deadline = std::chrono::steady_clock::now() + config.limits.shutdownTimeout;
        bool drained = true;
        for (const auto& e : endpoints)
            drained = e->waitUntilClosed(deadline) && drained;
        if (!drained) {
            log.event("requests still running at the stop deadline; closing their connections");
            for (const auto& e : endpoints)
                e->abort();
        }
        // The threads end once the last connection and the acceptors have no work left.
        threads->join();
    }
    // The endpoints, the timer and then the pool are released only after the threads have joined.
    apiEndpoint.reset();
    portalEndpoint.reset();
    downloadEndpoint.reset();
    purgeTimer.reset();
    threads.reset();
}
