#include "app/ContextMenuHandler.h"

#include "api/RestApi.h"
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "config/Settings.h"
#include "container/ShareableFile.h"
#include "platform/Desktop.h"
#include "pre/UserAccount.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::string fileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ContextMenuHandler::ContextMenuHandler(UserAccount* account, RestApi* api, InstanceChannel* channel,
                                       Settings* settings)
    : openFile([](const std::string& path) { return platform::openWithDefaultApplication(path); })
    , openUrl([](const std::string& url) { return platform::openUrl(url); })
    , m_account(account)
    , m_api(api)
    , m_channel(channel)
    , m_settings(settings)
{
    m_worker = std::thread([this] { HandleCommands(); });
}

ContextMenuHandler::~ContextMenuHandler()
{
    m_stop = true;
    // The worker may be inside a blocking call to one of the windows on this (GUI) thread.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        while (!m_finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (m_worker.joinable())
        m_worker.join();
}

void ContextMenuHandler::setSignedIn()
{
    m_signedIn = true;
}

void ContextMenuHandler::HandleCommands()
{
    while (!m_stop) {
        bool idle = true;
        if (m_signedIn) {
            try {
                if (!m_channel->IsEmpty()) {
                    idle = false;
                    ProcessCommand(m_channel->PopCommand());
                }
            } catch (const std::exception& error) {
                fail(std::string("The command channel failed: ") + error.what());
            }
        }
        if (idle)
            std::this_thread::sleep_for(kPollInterval);
    }
    m_finished = true;
}

void ContextMenuHandler::ProcessCommand(const std::string& command)
{
    const CommandLine::Command parsed = CommandLine::parse(command);
    try {
        run(parsed.name, parsed.path);
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail("The file action failed.");
    }
}

void ContextMenuHandler::run(const std::string& name, const std::string& path)
{
    if (path.empty())
        return;
    if (name == "encrypt") {
        encryptOne(path, true);
    } else if (name == "bunch-encrpt") {
        for (const auto& item : CommandLine::split(path, CommandLine::kBatchSeparator)) {
            if (!item.empty())
                encryptOne(item, false);
        }
    } else if (name == "decrypt") {
        decrypt(path, false);
    } else if (name == "manag-access") {
        manageAccess(path);
    } else if (name == "go-to-ptoral") {
        openPortal(path);
    } else if (name == "double-click") {
        decrypt(path, true);
    }
}

bool ContextMenuHandler::encryptOne(const std::string& path, bool askForRecipients)
{
    ShareableFile file(m_account, path, &m_progress);
    if (!file.encrypt()) {
        fail("Could not encrypt " + fileName(path) + ": " + file.lastError());
        return false;
    }
    m_api->RegisterFile(&file);
    if (askForRecipients) {
        file.setWindow(&m_permissions);
        file.managePermissions(*m_api);
    }
    if (m_settings->DeleteAfterEncrypt())
        std::remove(path.c_str());
    return true;
}

void ContextMenuHandler::decrypt(const std::string& path, bool openAfterwards)
{
    ShareableFile file(m_account, path, &m_progress);
    if (!file.decrypt(*m_api)) {
        if (!file.lastError().empty())
            fail("Could not decrypt " + fileName(path) + ": " + file.lastError());
        return;
    }
    if (openAfterwards) {
        openFile(file.decryptedPath());
        return;
    }
    if (m_settings->DeleteAfterDecrypt())
        std::remove(path.c_str());
}

void ContextMenuHandler::manageAccess(const std::string& path)
{
    ShareableFile file(m_account, path, &m_permissions);
    if (!file.headerError().empty()) {
        fail("Could not read " + fileName(path) + ": " + file.headerError());
        return;
    }
    file.managePermissions(*m_api);
}

void ContextMenuHandler::openPortal(const std::string& path)
{
    ShareableFile file(m_account, path, &m_permissions);
    if (!file.headerError().empty()) {
        fail("Could not read " + fileName(path) + ": " + file.headerError());
        return;
    }
    openUrl(m_api->Urls().portalPage("#file|" + file.portalId() + "|permissions"));
}

void ContextMenuHandler::fail(const std::string& message)
{
    if (onActionFailed)
        onActionFailed(message);
}
