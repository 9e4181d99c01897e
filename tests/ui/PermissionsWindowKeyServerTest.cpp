// The permissions window's access list against the real key server over HTTPS on loopback,
// driven by QTest. GoogleTest first: cpprestsdk defines a macro U that breaks its templates.
#include <gtest/gtest.h>

#include "api/FileActions.h"
#include "api/RestApi.h"
#include "container/ShareableFile.h"
#include "pre/UserAccount.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/KeyServerProcess.h"
#include "ui/ManagePermissionsWindow.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string uniqueEmail(const std::string& who)
{
    static std::atomic<int> counter{0};
    return who + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "@example.org";
}

// A signed-in installation of the client with its own queue.
struct Client {
    Client(const KeyServerProcess& server, const std::string& email)
    {
        api = std::make_unique<RestApi>(
            &account, testOptions(server.apiUrl(), server.portalUrl(), server.caFile(), own.file("delayedRequests")));
        log.bind(*api);
        api->SignUp("Per", "Mission", email, "pw of " + email);
        EXPECT_TRUE(log.waitForSignUps(1));
        api->Authenticate(email, "pw of " + email);
        EXPECT_TRUE(log.waitForAuthentications(1));
        EXPECT_TRUE(log.authentications().back().first) << log.authentications().back().second;
    }
    bool queueEmpty() { return api->Queue().pending().empty(); }

    TempDir own;
    UserAccount account;
    CallbackLog log;
    std::unique_ptr<RestApi> api;
};

// The confirmation box of a revocation, once it is shown.
QMessageBox* confirmation()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->objectName() == "ManagePermissionsWindow_confirmRevoke")
            return box;
    return nullptr;
}

// Clicks the Revoke button of `email`'s row and answers the confirmation with `answer`.
void revokeRow(QTreeWidget* list, const QString& email, QMessageBox::StandardButton answer, QString& asked)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) != email)
            continue;
        auto* button = qobject_cast<QPushButton*>(list->itemWidget(list->topLevelItem(i), 3));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), "Revoke the access of " + email);
        // The box runs its own loop: answer it from a timer.
        QTimer::singleShot(0, [&asked, answer] {
            ASSERT_TRUE(QTest::qWaitFor([] { return confirmation() != nullptr; }, 5000));
            asked = confirmation()->text();
            confirmation()->button(answer)->click();
        });
        button->click();
        return;
    }
    ADD_FAILURE() << "no row for " << email.toStdString();
}

// Encrypts the owner's file, registers it and grants it to `emails`; returns once the
// requests have left the queue.
void shareWith(Client& owner, ShareableFile& file, const std::vector<std::string>& emails)
{
    ASSERT_TRUE(file.encrypt()) << file.lastError();
    owner.api->RegisterFile(&file);
    owner.api->GrantAccess(file.portalId(), emails, "");
    ASSERT_TRUE(owner.log.waitFor([&](const CallbackLog&) { return owner.queueEmpty(); }));
}

// The window reads and revokes through the file actions; each read counts in `loads` and is
// held back until `windowUsed`.
void connectActions(ManagePermissionsWindow& window, FileActions& actions, std::atomic<int>& loads,
                    std::atomic<bool>& windowUsed)
{
    window.loadAccess = [&](const std::string& path) {
        ++loads;
        for (int i = 0; i < 1000 && !windowUsed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return actions.access(path);
    };
    window.revokeAccess = [&](const std::string& path, const std::string& email) { actions.revoke(path, {email}); };
}

// Once the revocation has left the owner's queue the revoked recipient is refused, and the
// list read afresh names only `keptEmail`.
void expectRevokedOnServer(Client& owner, Client& revoked, const ShareableFile& file, const std::string& keptEmail)
{
    ASSERT_TRUE(owner.log.waitFor([&](const CallbackLog&) { return owner.queueEmpty(); }));
    ShareableFile copy(&revoked.account, file.encryptedPath(), nullptr);
    try {
        revoked.api->ReEncrypt(copy.header());
        ADD_FAILURE() << "re-encrypted after the revocation";
    } catch (const FileAccessService::Refused& refused) {
        EXPECT_STREQ(refused.what(), "Access to this file was revoked by its owner");
    }
    const auto report = owner.api->GetFileAccess(file.portalId());
    ASSERT_EQ(report.grantees.size(), 1u);
    EXPECT_EQ(report.grantees[0].email, keptEmail);
}

} // namespace

TEST(PermissionsWindowKeyServerTest, TheOwnerSeesWhoHasAccessAndRevokesOneRecipient)
{
    KeyServerProcess server;
    const std::string keptEmail = uniqueEmail("kept");
    const std::string revokedEmail = uniqueEmail("revoked");
    Client owner(server, uniqueEmail("owner"));
    Client revoked(server, revokedEmail);

    TempDir files;
    writeFile(files.file("budget.txt"), "the budget");
    ShareableFile file(&owner.account, files.file("budget.txt"), nullptr);
    ASSERT_NO_FATAL_FAILURE(shareWith(owner, file, {keptEmail, revokedEmail}));

    FileActions actions(owner.account, *owner.api);
    ManagePermissionsWindow window;
    std::atomic<int> loads{0};
    // The read is held back until the test has used the open window: it must not wait for it.
    std::atomic<bool> windowUsed{false};
    connectActions(window, actions, loads, windowUsed);

    auto* list = child<QTreeWidget>(window, "ManagePermissionsWindow_access");
    auto* status = child<QLabel>(window, "ManagePermissionsWindow_accessStatus");
    QString loadingText, declinedQuestion, question, typedWhileLoading;
    bool listed = false, keptAfterNo = false;
    QTimer::singleShot(0, &window, [&] {
        // The window is up and usable while the list is still being read.
        loadingText = status->text();
        auto* box = child<QTextEdit>(window, "ManagePermissionsWindow_coloborators");
        QTest::keyClicks(box, "typed while loading");
        typedWhileLoading = box->toPlainText();
        windowUsed = true;
        listed = QTest::qWaitFor([&] { return list->topLevelItemCount() == 2 && list->isVisible(); }, 20000);
        if (!listed)
            return window.reject();
        EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), keptEmail);
        EXPECT_EQ(list->topLevelItem(1)->text(2), "never");
        EXPECT_FALSE(list->topLevelItem(1)->text(1).isEmpty());

        // "No" keeps the recipient; "Revoke" removes it from the list and queues the revocation.
        revokeRow(list, QString::fromStdString(revokedEmail), QMessageBox::No, declinedQuestion);
        keptAfterNo = list->topLevelItemCount() == 2;
        revokeRow(list, QString::fromStdString(revokedEmail), QMessageBox::Yes, question);
        window.reject();
    });
    EXPECT_EQ(window.askForFile("budget.txt.velm", file.encryptedPath()), QDialog::Rejected);
    ASSERT_TRUE(listed) << status->text().toStdString();
    EXPECT_EQ(loadingText.toStdString(), "Asking the key server who has access\u2026");
    EXPECT_EQ(typedWhileLoading, "typed while loading");
    EXPECT_TRUE(keptAfterNo);
    EXPECT_TRUE(question.contains(QString::fromStdString(revokedEmail)));
    EXPECT_TRUE(question.contains("A copy they already decrypted stays with them."));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), keptEmail);
    EXPECT_TRUE(status->text().startsWith("The access of " + QString::fromStdString(revokedEmail) + " is revoked."));

    // The revocation reaches the server: the recipient is refused, and the list read afresh agrees.
    expectRevokedOnServer(owner, revoked, file, keptEmail);
    EXPECT_EQ(loads.load(), 1);
}

TEST(PermissionsWindowKeyServerTest, AnUnreachableServerIsSaidAndTheGrantStillWorks)
{
    ManagePermissionsWindow window;
    window.loadAccess = [](const std::string&) -> FileAccessReport {
        throw std::runtime_error("The key server could not be reached");
    };
    auto* status = child<QLabel>(window, "ManagePermissionsWindow_accessStatus");
    bool said = false;
    QTimer::singleShot(0, &window, [&] {
        said = QTest::qWaitFor([&] { return status->text().startsWith("Could not read who has access"); }, 5000);
        child<QTextEdit>(window, "ManagePermissionsWindow_coloborators")->setPlainText("ann@example.org");
        clickCentre(child<QPushButton>(window, "ManagePermissionsWindow_accept"));
    });
    EXPECT_EQ(window.askForFile("a.velm", "/nowhere/a.velm"), QDialog::Accepted);
    EXPECT_TRUE(said) << status->text().toStdString();
    EXPECT_EQ(window.Recipients(), QStringList{"ann@example.org"});
    EXPECT_FALSE(child<QTreeWidget>(window, "ManagePermissionsWindow_access")->isVisible());
}
