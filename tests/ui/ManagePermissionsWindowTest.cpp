// GoogleTest before cpprestsdk: the latter defines a macro U that breaks gtest templates.
#include <gtest/gtest.h>

#include "ui/ManagePermissionsWindow.h"

#include "container/FileAccessService.h"
#include "container/ShareableFile.h"
#include "pre/UserAccount.h"

#include "UiTestSupport.h"

#include <cpprest/json.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Finds the recipients box by the object name the window gives it. Renaming that object breaks
// every lookup in these tests.
QTextEdit* recipientsBox(QWidget& window)
{
    return child<QTextEdit>(window, "ManagePermissionsWindow_coloborators");
}

// Finds the message box by its object name in the same way.
QTextEdit* messageBox(QWidget& window)
{
    return child<QTextEdit>(window, "ManagePermissionsWindow_notes");
}

// Runs the window for a file, with act() driving it from inside the modal loop.
int askWith(ManagePermissionsWindow& window, const QString& name, const std::function<void()>& act)
{
    // singleShot with zero delay only queues act. It runs once askForFile has started its modal
    // event loop, so act sees the window already shown for this file.
    QTimer::singleShot(0, &window, act);
    return window.askForFile(name);
}

// What the file pipeline keeps of Recipients(): the pieces that are not blank.
QStringList kept(const QStringList& pieces)
{
    // Pieces keep their own spacing and only blank ones are dropped. For example, {"ann", "", " ",
    // "bob"} becomes {"ann", "bob"}.
    QStringList result;
    for (const QString& piece : pieces) {
        if (!piece.trimmed().isEmpty())
            result << piece;
    }
    return result;
}

// Checks the fixed texts and object names before any visit. It then runs a visit that is rejected
// at once, because the title and the label text are set for the file only during askForFile.
TEST(ManagePermissionsWindowTest, HasItsTextsAndNames)
{
    ManagePermissionsWindow window;
    EXPECT_EQ(window.objectName(), "ManagePermissionsWindow");
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_EQ(recipientsBox(window)->placeholderText(), "Enter email addresses here...");
    EXPECT_EQ(messageBox(window)->placeholderText(),
              "Message to the recipients.\nYou can also put file's Dropbox or other shareable link here...");
    EXPECT_EQ(child<QPushButton>(window, "ManagePermissionsWindow_accept")->text(), "Grant Access");
    EXPECT_EQ(child<QPushButton>(window, "ManagePermissionsWindow_cancle")->text(), "Do it Later");
    auto* label = child<QLabel>(window, "ManagePermissionsWindow_fileLabel");
    EXPECT_TRUE(label->wordWrap());
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // The tooltip length is pinned at 401 characters, so any change to its wording fails this
    // check.
    EXPECT_EQ(label->toolTip().size(), 401);
    EXPECT_TRUE(label->toolTip().startsWith("Granting decryption access <b>DOES NOT SEND</b> the encrypted file"));
    EXPECT_TRUE(label->toolTip().endsWith("containing the file download link."));

    askWith(window, "report.pdf.AbCdEfGhIjKl.velm", [&] { window.reject(); });
    EXPECT_EQ(window.windowTitle(), "Access Settings - report.pdf.AbCdEfGhIjKl.velm");
    EXPECT_EQ(label->text(), "Grant decryption access to others?");
}

// titleFor cuts the middle of a long name and puts the ellipsis character U+2026 there. It keeps
// the start of the name and the whole ".txt.AbCdEfGhIjKl.velm" suffix and stays under 110
// characters. The 150-character stem alone would exceed that limit.
TEST(ManagePermissionsWindowTest, LongFileNamesAreShortenedInTheMiddle)
{
    const QString name = QString(150, QLatin1Char('n')) + ".txt.AbCdEfGhIjKl.velm";
    const QString title = ManagePermissionsWindow::titleFor(name);
    EXPECT_TRUE(title.startsWith("Access Settings - nnnn"));
    EXPECT_TRUE(title.endsWith(".txt.AbCdEfGhIjKl.velm"));
    EXPECT_TRUE(title.contains(QChar(0x2026)));
    EXPECT_LT(title.size(), 110);
}

// Pressing Grant with nothing typed must not accept. After an address is typed, the second press
// accepts and Recipients() returns that single address.
TEST(ManagePermissionsWindowTest, GrantWithAnEmptyBoxKeepsTheWindowOpen)
{
    ManagePermissionsWindow window;
    bool stillOpen = false;
    const int result = askWith(window, "a.velm", [&] {
        clickCentre(child<QPushButton>(window, "ManagePermissionsWindow_accept"));
        // Read between the two clicks, while the modal loop is still running.
        stillOpen = window.isVisible();
        recipientsBox(window)->setPlainText("ann@example.org");
        clickCentre(child<QPushButton>(window, "ManagePermissionsWindow_accept"));
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(window.Recipients(), QStringList{"ann@example.org"});
}

TEST(ManagePermissionsWindowTest, DeclineClearsRecipientsButKeepsTheMessage)
{
    // "Do it Later", Escape and the close button all decline.
    const std::vector<std::function<void(ManagePermissionsWindow&)>> declines = {
        [](ManagePermissionsWindow& w) { clickCentre(child<QPushButton>(w, "ManagePermissionsWindow_cancle")); },
        [](ManagePermissionsWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); },
        [](ManagePermissionsWindow& w) { w.close(); },
    };
    // Each way of declining gets a fresh window, so one visit cannot affect the next. SCOPED_TRACE
    // tags any failure with the index of the decline used.
    for (std::size_t i = 0; i < declines.size(); ++i) {
        SCOPED_TRACE(i);
        ManagePermissionsWindow window;
        const int result = askWith(window, "a.velm", [&] {
            recipientsBox(window)->setPlainText("ann@example.org");
            messageBox(window)->setPlainText("Link: https://example.org/f");
            declines[i](window);
        });
        EXPECT_EQ(result, QDialog::Rejected);
        // On decline the recipients are cleared so the caller grants nobody, but the message text
        // is kept.
        EXPECT_TRUE(window.Recipients().isEmpty());
        EXPECT_EQ(window.Message(), "Link: https://example.org/f");
        EXPECT_FALSE(window.isVisible());
    }
}

// Each visit starts with empty boxes and no default button: nothing typed for an earlier grant
// (or an address just revoked) is granted again by a stray Enter; Close ends the visit.
TEST(ManagePermissionsWindowTest, EveryVisitStartsEmptyAndEnterGrantsNothing)
{
    ManagePermissionsWindow window;
    askWith(window, "first.velm", [&] {
        recipientsBox(window)->setPlainText("ann@example.org");
        messageBox(window)->setPlainText(QString::fromUtf8("Grüße"));
        clickCentre(child<QPushButton>(window, "ManagePermissionsWindow_accept"));
    });
    EXPECT_EQ(window.Recipients(), QStringList{"ann@example.org"}) << "read by the caller after the visit";
    // The "unset" start values show whether the timer callback ever read the boxes, as opposed to
    // reading them empty.
    QString seenRecipients = "unset";
    QString seenMessage = "unset";
    // Starts true so the check fails if the callback never runs.
    bool anyDefault = true;
    const int result = askWith(window, "second.velm", [&] {
        seenRecipients = recipientsBox(window)->toPlainText();
        seenMessage = messageBox(window)->toPlainText();
        anyDefault = false;
        for (QPushButton* button : window.findChildren<QPushButton*>())
            anyDefault = anyDefault || button->isDefault();
        // Return is pressed before Close. With no default button it must not accept, so the result
        // stays Rejected.
        QTest::keyClick(&window, Qt::Key_Return);
        clickCentre(child<QPushButton>(window, "ManagePermissionsWindow_close"));
    });
    EXPECT_EQ(seenRecipients, "");
    EXPECT_EQ(seenMessage, "");
    EXPECT_FALSE(anyDefault);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(window.Recipients().isEmpty());
    EXPECT_EQ(child<QPushButton>(window, "ManagePermissionsWindow_close")->text(), "Close");
}

// The owner sees the latest attempts to open the file, as the portal shows them.
TEST(ManagePermissionsWindowTest, RecentOpeningsAreListed)
{
    ManagePermissionsWindow window;
    // Replaces the window's source of access data with a fixed report. Its two log entries should
    // appear as the two rows of the openings tree, with the outcome in column 2.
    window.loadAccess = [](const std::string&) {
        FileAccessReport report;
        report.grantees.push_back({"bob@example.org", "2026-12-01T10:00:00Z", "", false, "2026-12-02T11:00:00Z"});
        report.log.push_back({"bob@example.org", "2026-12-02T11:00:00Z", "opened"});
        report.log.push_back({"eve@example.org", "2026-12-02T09:00:00Z", "not granted"});
        report.logTotal = 2;
        return report;
    };
    QTreeWidget* openings = child<QTreeWidget>(window, "ManagePermissionsWindow_openings");
    int rows = -1;
    QString outcome;
    QTimer::singleShot(0, &window, [&] {
        (void)QTest::qWaitFor([&] { return openings->isVisible(); }, 5000);
        rows = openings->topLevelItemCount();
        outcome = rows > 1 ? openings->topLevelItem(1)->text(2) : QString();
        window.reject();
    });
    // The two-argument askForFile gives the window a local path as well as the name, which is the
    // call under which the openings list is checked here.
    window.askForFile("own.velm", "/home/owner/own.velm");
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(outcome, "not granted");
}

// typed is what the user enters. pieces is the exact list Recipients() must return, blank pieces
// included.
struct SplitCase {
    const char* typed;
    QStringList pieces;
};

class RecipientSplitTest : public ::testing::TestWithParam<SplitCase> { };

// Commas, semicolons, colons, spaces, tabs and newlines all split the text, and adjacent
// separators are not merged. So "; " gives an empty piece between the two addresses, and a
// trailing newline gives a final empty piece. Once kept() drops the blanks, every separator must
// give the same two recipients.
TEST_P(RecipientSplitTest, EverySeparatorGivesTheSameRecipients)
{
    ManagePermissionsWindow window;
    recipientsBox(window)->setPlainText(QString::fromUtf8(GetParam().typed));
    const QStringList pieces = window.Recipients();
    EXPECT_EQ(pieces, GetParam().pieces);
    EXPECT_EQ(kept(pieces), (QStringList{"ann@example.org", "bob@example.org"}));
}

INSTANTIATE_TEST_SUITE_P(
    Separators, RecipientSplitTest,
    ::testing::Values(SplitCase{"ann@example.org,bob@example.org", {"ann@example.org", "bob@example.org"}},
                      SplitCase{"ann@example.org; bob@example.org", {"ann@example.org", "", "bob@example.org"}},
                      SplitCase{"ann@example.org\nbob@example.org", {"ann@example.org", "bob@example.org"}},
                      SplitCase{"ann@example.org, bob@example.org", {"ann@example.org", "", "bob@example.org"}},
                      SplitCase{"ann@example.org:bob@example.org", {"ann@example.org", "bob@example.org"}},
                      SplitCase{"ann@example.org\tbob@example.org", {"ann@example.org", "bob@example.org"}},
                      SplitCase{"ann@example.org bob@example.org\n", {"ann@example.org", "bob@example.org", ""}}));

// An empty box gives an empty list. A box of separators only, such as " ,;\n", gives a non-empty
// list of blank pieces that kept() reduces to nothing.
TEST(ManagePermissionsWindowTest, AnEmptyBoxGivesNoPiecesAndBlanksGiveNoRecipients)
{
    ManagePermissionsWindow window;
    EXPECT_TRUE(window.Recipients().isEmpty());
    recipientsBox(window)->setPlainText(" ,;\n");
    EXPECT_FALSE(window.Recipients().isEmpty());
    EXPECT_TRUE(kept(window.Recipients()).isEmpty());
}

// Records the grants a file sends; the key server itself is not part of these tests.
class RecordedGrants : public FileAccessService {
public:
    // Returns an empty string from ReEncrypt. GrantAccess overwrites its fields on every call and
    // counts the calls, so a test can check both what the last grant sent and how many were sent.
    std::string ReEncrypt(const FileHeader&) override { return std::string(); }
    void GrantAccess(const std::string& guid, const std::vector<std::string>& emails,
                     const std::string& message) override
    {
        this->guid = guid;
        this->emails = emails;
        this->message = message;
        ++calls;
    }
    std::string guid;
    std::vector<std::string> emails;
    std::string message;
    int calls = 0;
};

std::unique_ptr<UserAccount> signedInAccount()
{
    // Builds an account from a login-style response: public_key_required set, an API key and user
    // id 7. It is opened with an owner address and password, and ShareableFile below is built on
    // it.
    auto account = std::make_unique<UserAccount>();
    web::json::value response = web::json::value::object();
    response[U("public_key_required")] = web::json::value::boolean(true);
    response[U("api_key")] = web::json::value::string(U("ui-test"));
    response[U("user_id")] = web::json::value::number(static_cast<int64_t>(7));
    account->openKeys(response, "owner@example.org", "owner password");
    return account;
}

// Runs ShareableFile on a worker thread whose managePermissions shows the window belonging to this
// thread and waits for the user's answer. The first run grants and checks the recorded call. The
// second run declines and checks that nothing was sent.
TEST(ManagePermissionsWindowTest, AFileOnTheWorkerThreadGetsTheUsersAnswer)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("plan.txt").toStdString();
    const auto account = signedInAccount();
    ManagePermissionsWindow window;

    // The worker asks and blocks; the user answers in the window on this thread.
    auto runFile = [&](RecordedGrants& api, std::string& title, const std::function<void()>& answer) -> bool {
        // done is atomic because the main thread polls it while the worker sets it. The worker's
        // other results are read only after join.
        std::atomic<bool> done{false};
        bool granted = false;
        std::string portalId;
        std::thread worker([&] {
            // The window pointer lets the file show the dialog for its permission question.
            ShareableFile file(account.get(), path, &window);
            portalId = file.portalId();
            title = "Access Settings - " + file.encryptedName();
            granted = file.managePermissions(api);
            done = true;
        });
        // The window runs its own modal loop: answer from a timer that fires inside it.
        bool answered = false;
        QTimer user;
        // answered limits the timer to a single answer, given on the first tick that finds the
        // window visible.
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!answered && window.isVisible()) {
                answered = true;
                answer();
            }
        });
        user.start(10);
        // qWaitFor processes events on this thread while it waits, which lets the timer fire and
        // the window's modal loop run.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
        EXPECT_TRUE(answered);
        worker.join();
        // The guid is compared only after a grant, since a decline sends nothing.
        if (granted) {
            EXPECT_EQ(api.guid, portalId);
        }
        return granted;
    };

    RecordedGrants accepted;
    std::string expectedTitle;
    QString shownTitle;
    EXPECT_TRUE(runFile(accepted, expectedTitle, [&] {
        shownTitle = window.windowTitle();
        recipientsBox(window)->setPlainText("ann@example.org; bob@example.org");
        messageBox(window)->setPlainText("see the shared folder");
        clickCentre(child<QPushButton>(window, "ManagePermissionsWindow_accept"));
    }));
    // The worker builds the expected title from the file's encrypted name, so this checks the
    // window was titled for that file.
    EXPECT_EQ(shownTitle.toStdString(), expectedTitle);
    EXPECT_EQ(accepted.calls, 1);
    // The "; " separator yields a blank piece that the pipeline drops before sending, so exactly
    // two addresses arrive.
    EXPECT_EQ(accepted.emails, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    EXPECT_EQ(accepted.message, "see the shared folder");

    RecordedGrants declined;
    EXPECT_FALSE(runFile(declined, expectedTitle,
                         [&] { clickCentre(child<QPushButton>(window, "ManagePermissionsWindow_cancle")); }));
    // A declined visit must not call GrantAccess at all.
    EXPECT_EQ(declined.calls, 0);
}

} // namespace
