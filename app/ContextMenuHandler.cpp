#include "app/ContextMenuHandler.h"

#include "api/FileBatch.h"
#include "api/RestApi.h"
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "config/Settings.h"
#include "platform/Desktop.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <exception>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

} // namespace

ContextMenuHandler::ContextMenuHandler(UserAccount* account, RestApi* api, InstanceChannel* channel, Settings* settings)
    : openFile([](const std::string& path) { return platform::openWithDefaultApplication(path); })
    , openUrl([](const std::string& url) { return platform::openUrl(url); })
    , m_account(account)
    , m_api(api)
    , m_channel(channel)
    , m_settings(settings)
    , m_actions(*account, *api)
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
        encryptBatch(CommandLine::batchPaths(path));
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

void ContextMenuHandler::encryptOne(const std::string& path, bool askForRecipients)
{
    m_actions.encrypt(path, &m_progress, askForRecipients ? &m_permissions : nullptr, m_settings->DeleteAfterEncrypt());
}

// The files are encrypted in parallel; failures are reported in the batch's order. Quitting
// stops files from starting; those already running complete.
void ContextMenuHandler::encryptBatch(const std::vector<std::string>& paths)
{
    FileBatch batch(&m_progress);
    batch.stopRequested = [this] { return m_stop.load(); };
    const bool deleteSource = m_settings->DeleteAfterEncrypt();
    batch.run(
        paths,
        [this, deleteSource](const std::string& path, QObject* progress) -> std::optional<std::string> {
            return m_actions.encrypt(path, progress, nullptr, deleteSource);
        },
        [this](const FileBatch::Outcome& outcome) {
            if (!outcome.error)
                return;
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::exception& error) {
                fail(error.what());
            } catch (...) {
                fail("The file action failed.");
            }
        });
}

void ContextMenuHandler::decrypt(const std::string& path, bool openAfterwards)
{
    const auto decrypted = m_actions.decrypt(path, &m_progress, !openAfterwards && m_settings->DeleteAfterDecrypt());
    if (decrypted && openAfterwards)
        openFile(*decrypted);
}

void ContextMenuHandler::manageAccess(const std::string& path)
{
    m_actions.grant(path, &m_permissions);
}

void ContextMenuHandler::openPortal(const std::string& path)
{
    openUrl(m_actions.permissionsPage(path));
}

void ContextMenuHandler::fail(const std::string& message)
{
    if (onActionFailed)
        onActionFailed(message);
}
