// GoogleTest before cpprestsdk: the latter defines a macro U that breaks gtest templates.
#include <gtest/gtest.h>

#include "app/ContextMenuHandler.h"
#include "ui/ExistingFileQuestion.h"

#include "api/RestApi.h"
#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "config/LocalConfig.h"
#include "config/Settings.h"
#include "container/ShareableFile.h"
#include "pre/UserAccount.h"
#include "tests/app/PrivateChannelConfig.h"
#include "platform/Files.h"
#include "tests/support/PrivateUserEnvironment.h"
#include "tests/support/FileContents.h"

#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Returns the whole file, or an empty string when platform::readFile yields no value, so a missing
// file compares as "" instead of stopping the test.
std::string readAll(const std::string& path)
{
    return platform::readFile(path).value_or(std::string());
}

// Scans only the entries directly inside dir, not subdirectories, and keeps the full paths whose
// text ends with suffix. The tests use it to count encrypted outputs by their ".velm" ending.
std::vector<std::string> filesEndingWith(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().string();
        // The size check comes first so that name.size() - suffix.size() cannot wrap around on
        // names shorter than the suffix. For example, ".velm" is compared against the last 5
        // characters of "/w/a.txt.X.velm".
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(name);
    }
    return found;
}

// A signed-in owner with locally made keys, a server client whose queue lives in the test
// directory (no request leaves the machine: nothing here needs the server), a private
// command channel, and the dispatcher under test.
class ContextMenuHandlerTest : public ::testing::Test {
protected:
    // The initializer list depends on declaration order: root and channelConfig read user.dir(),
    // and config reads channelConfig.path(). Moving the member declarations below around would
    // hand these members objects that are not yet built.
    ContextMenuHandlerTest()
        : root(user.dir().file("work"))
        , channelConfig(user.dir().file("localconfig.ini"))
        , config(channelConfig.path())
        , channel(&config)
    {
        // The work directory must exist before any test writes its files into it.
        fs::create_directories(root);
        // The reply is shaped like a sign-in answer with public_key_required set, so openKeys
        // gives the owner keys without any server.
        web::json::value reply = web::json::value::object();
        reply[U("public_key_required")] = web::json::value::boolean(true);
        reply[U("api_key")] = web::json::value::string(U("dispatch-test"));
        reply[U("user_id")] = web::json::value::number(static_cast<int64_t>(41));
        account.openKeys(reply, "owner@example.org", "owner password");

        RestApi::Options options;
        // Two of these values are checked later: the api base reappears in the expected "files"
        // registration URL, and the portal base in the expected permissions page URL.
        options.urls = ApiUrls("https://127.0.0.1:9/api/", "https://portal.example.test/", "https://127.0.0.1:9/");
        // The delayed-request queue is kept in the private user directory, and queuedUrls reads it
        // back to see which requests the handler made.
        options.queuePath = user.dir().file("delayedRequests");
        api = std::make_unique<RestApi>(&account, options);

        // The handler keeps raw pointers to the account, api, channel and settings. handler is
        // declared after all of them, so it is destroyed first and never outlives them.
        handler = std::make_unique<ContextMenuHandler>(&account, api.get(), &channel, &settings);
        // Each callback takes the mutex because commands popped from the channel run on the
        // handler's worker thread, not on the test thread.
        handler->onActionFailed = [this](const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            failureMessages.push_back(message);
        };
        // The open callbacks only record the path or URL and report success, so nothing is really
        // opened during a test.
        handler->openFile = [this](const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            openedItems.push_back(path);
            return true;
        };
        handler->openUrl = [this](const std::string& url) {
            std::lock_guard<std::mutex> lock(mutex);
            openedItems.push_back(url);
            return true;
        };
    }

    std::string path(const std::string& name) const { return root + "/" + name; }

    // Builds the argument list a context-menu launch would carry: program, "--" plus the verb,
    // "-f" and one path, joined by CommandLine::join.
    static std::string command(const std::string& name, const std::string& file)
    {
        return CommandLine::join({"/usr/bin/velmora", "--" + name, "-f", file});
    }

    // Answers the permissions dialog, whenever it shows, with these recipients (or cancels).
    void answerDialog(const QString& recipients, const QString& message = QString())
    {
        // Assigning a new timer destroys the previous one, so only one answerer is active at a
        // time. The timer fires only while an event loop runs, such as inside the dialog's own
        // loop or a QTest wait.
        dialogTimer = std::make_unique<QTimer>();
        QObject::connect(dialogTimer.get(), &QTimer::timeout, [this, recipients, message] {
            ManagePermissionsWindow& window = handler->permissionsWindow();
            if (!window.isVisible())
                return;
            ++dialogsShown;
            window.findChild<QTextEdit*>("ManagePermissionsWindow_coloborators")->setPlainText(recipients);
            window.findChild<QTextEdit*>("ManagePermissionsWindow_notes")->setPlainText(message);
            // An empty recipient list presses cancel, so no grant is made. Any other text presses
            // accept with the given note.
            const char* button =
                recipients.isEmpty() ? "ManagePermissionsWindow_cancle" : "ManagePermissionsWindow_accept";
            window.findChild<QPushButton*>(button)->click();
        });
        dialogTimer->start(10);
    }

    // Both getters copy the vectors under the lock, so assertions never read a vector that the
    // worker is appending to.
    std::vector<std::string> failures()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failureMessages;
    }
    std::vector<std::string> opened()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return openedItems;
    }

    // Returns the URLs of requests still pending in the api queue, in queue order; the encrypt
    // tests rely on that order. Queue() is called through a const_cast so this helper can stay
    // const.
    std::vector<std::string> queuedUrls() const
    {
        std::vector<std::string> urls;
        for (const auto& row : const_cast<RestApi&>(*api).Queue().pending())
            urls.push_back(row.url);
        return urls;
    }

    // Members are built in this order and destroyed in reverse; the constructor's initializer list
    // and the handler's borrowed pointers both depend on it.
    PrivateUserEnvironment user;
    std::string root;
    PrivateChannelConfig channelConfig;
    LocalConfig config;
    InstanceChannel channel;
    UserAccount account;
    Settings settings;
    std::unique_ptr<RestApi> api;
    std::unique_ptr<ContextMenuHandler> handler;
    // dialogTimer is declared after handler, so it is destroyed first; its lambda captures this
    // and calls handler.
    std::unique_ptr<QTimer> dialogTimer;
    int dialogsShown = 0;
    std::mutex mutex;
    std::vector<std::string> failureMessages;
    std::vector<std::string> openedItems;
};

TEST_F(ContextMenuHandlerTest, EncryptRegistersAsksForRecipientsAndDeletesTheSourceWhenAsked)
{
    const std::string plain = path("report.txt");
    writeFile(plain, "quarterly figures");
    // With this setting value the handler is expected to delete the plain file once encryption
    // succeeds.
    settings.SetDeleteAfterEncrypt(2);
    answerDialog("ann@example.org, bob@example.org", "have a look");

    // Runs synchronously on the test thread: the file is encrypted, registration is queued, the
    // recipients dialog is answered by the timer, and then the grant is queued.
    handler->ProcessCommand(command("encrypt", plain));

    EXPECT_EQ(dialogsShown, 1);
    EXPECT_FALSE(fs::exists(plain)) << "delete-after-encrypt removes the plain file after success";
    ASSERT_EQ(filesEndingWith(root, ".velm").size(), 1u);
    const auto urls = queuedUrls();
    // The request path is: api base + "files" for registration, then a URL containing
    // "/permissions" for the recipients entered.
    ASSERT_EQ(urls.size(), 2u) << "registration, then the grant";
    EXPECT_EQ(urls[0], "https://127.0.0.1:9/api/files");
    EXPECT_NE(urls[1].find("/permissions"), std::string::npos);
    EXPECT_TRUE(failures().empty());
}

TEST_F(ContextMenuHandlerTest, EncryptKeepsTheSourceWithoutThePreference)
{
    const std::string plain = path("keep.txt");
    writeFile(plain, "x");
    // Without SetDeleteAfterEncrypt the source must stay. Cancelling the dialog leaves only the
    // registration request.
    answerDialog(QString()); // the user cancels: no grant

    handler->ProcessCommand(command("encrypt", plain));

    EXPECT_TRUE(fs::exists(plain));
    EXPECT_EQ(filesEndingWith(root, ".velm").size(), 1u);
    EXPECT_EQ(queuedUrls().size(), 1u) << "only the registration";
}

TEST_F(ContextMenuHandlerTest, FailedEncryptionDeletesNothingRegistersNothingAndAsksNothing)
{
    settings.SetDeleteAfterEncrypt(2);
    const std::string folder = path("a-folder");
    fs::create_directories(folder);
    answerDialog("ann@example.org");

    // A directory and a path that does not exist must both fail before any registration or dialog.
    // Each yields exactly one failure message, and the delete setting removes nothing.
    handler->ProcessCommand(command("encrypt", folder));
    handler->ProcessCommand(command("encrypt", path("missing.txt")));

    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(dialogsShown, 0);
    EXPECT_TRUE(queuedUrls().empty());
    EXPECT_TRUE(filesEndingWith(root, ".velm").empty());
    EXPECT_EQ(failures().size(), 2u);
}

TEST_F(ContextMenuHandlerTest, BatchEncryptsEveryFileInOrderWithoutTheDialog)
{
    settings.SetDeleteAfterEncrypt(2);
    std::vector<std::string> files = {path("one.txt"), path("two.txt"), path("three.txt")};
    for (const auto& f : files)
        writeFile(f, f);
    answerDialog("should-not-be-asked@example.org");

    // The joined batch form: all paths after one "-f", separated by ",,,:::,,,". Each piece here
    // is an existing file, so the split is unambiguous and accepted.
    handler->ProcessCommand(command("bunch-encrpt", files[0] + ",,,:::,,," + files[1] + ",,,:::,,," + files[2]));

    // A batch never asks for recipients, so it makes three registrations and no grants.
    EXPECT_EQ(dialogsShown, 0);
    EXPECT_EQ(filesEndingWith(root, ".velm").size(), 3u);
    for (const auto& f : files)
        EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(queuedUrls().size(), 3u);
}

// A selected file inside a planted directory whose name holds the old batch separator
// ("y,,,:::,,,") must not make Velmora encrypt, and with "delete original" on delete, a file
// nobody selected. velmora-shell passes each path after its own "-f"; the joined form of
// older senders is refused whole when its pieces cannot be told apart.
TEST_F(ContextMenuHandlerTest, APathHoldingTheBatchSeparatorNeverReachesAnotherFile)
{
    settings.SetDeleteAfterEncrypt(2);
    const std::string sep = CommandLine::kBatchSeparator;
    const std::string victim = path("victim/v.txt");
    // With victim at "<root>/victim/v.txt", planted becomes
    // "<root>/y,,,:::,,,<root>/victim/v.txt", a file in a directory whose name holds the
    // separator. Splitting planted at the separator would give "<root>/y" and the victim's path.
    const std::string planted = path("y") + sep + victim;
    fs::create_directories(fs::path(victim).parent_path());
    fs::create_directories(fs::path(planted).parent_path());
    writeFile(victim, "not selected");
    writeFile(planted, "selected, in the planted directory");
    writeFile(path("b.txt"), "selected");

    // As velmora-shell now starts Velmora: every path its own argument.
    handler->ProcessCommand(
        CommandLine::encode({"/usr/bin/velmora", "--bunch-encrpt", "-f", path("b.txt"), "-f", planted}));
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(readFile(victim), "not selected");
    EXPECT_TRUE(filesEndingWith(path("victim"), ".velm").empty());
    EXPECT_FALSE(fs::exists(planted)) << "the selected file was encrypted, then deleted";
    // The one output lands beside the planted file, inside the directory whose name holds the
    // separator.
    EXPECT_EQ(filesEndingWith(fs::path(planted).parent_path().string(), ".velm").size(), 1u);

    // The joined form of older senders: refused whole, nothing touched.
    writeFile(planted, "selected again");
    writeFile(path("c.txt"), "selected too");
    // Split at the separator, this command gives "<root>/c.txt", "<root>/y" and the victim's path,
    // so the whole command must be refused. Even c.txt, which is unambiguous, stays unencrypted.
    handler->ProcessCommand(command("bunch-encrpt", path("c.txt") + sep + planted));
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_NE(failures()[0].find("could not be told apart"), std::string::npos) << failures()[0];
    EXPECT_EQ(readFile(victim), "not selected");
    EXPECT_EQ(readFile(planted), "selected again");
    EXPECT_EQ(readFile(path("c.txt")), "selected too");
    EXPECT_TRUE(filesEndingWith(path("victim"), ".velm").empty());
}

TEST_F(ContextMenuHandlerTest, ABatchRunsInParallelAndReportsItsFailuresInTheBatchOrder)
{
    settings.SetDeleteAfterEncrypt(2);
    std::vector<std::string> files;
    std::string batch;
    for (int i = 0; i < 9; ++i) {
        files.push_back(path("batch" + std::to_string(i) + ".txt"));
        if (i != 2 && i != 6)
            writeFile(files.back(), std::string(static_cast<std::size_t>(20000 * (9 - i)), 'a' + i));
        batch += (batch.empty() ? "" : ",,,:::,,,") + files.back();
    }

    handler->ProcessCommand(command("bunch-encrpt", batch));

    const auto failed = failures();
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_NE(failed[0].find("batch2.txt"), std::string::npos) << failed[0];
    EXPECT_NE(failed[1].find("batch6.txt"), std::string::npos) << failed[1];
    EXPECT_EQ(filesEndingWith(root, ".velm").size(), 7u);
    // No ".txt" remains: the seven encrypted sources were deleted, and the two failed ones never
    // existed.
    EXPECT_EQ(filesEndingWith(root, ".txt").size(), 0u);
    EXPECT_EQ(queuedUrls().size(), 7u);
    // Lets pending GUI events run, so the progress window has hidden itself before its visibility
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(handler->progressWindow().isVisible()) << "every file that started also finished";
}

TEST_F(ContextMenuHandlerTest, DecryptRestoresTheBytesAndDeletesTheVelmFileOnlyWhenAsked)
{
    const std::string plain = path("data.bin");
    std::string bytes(10000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    writeFile(plain, bytes);
    answerDialog(QString());
    handler->ProcessCommand(command("encrypt", plain));
    const auto velm = filesEndingWith(root, ".velm");
    ASSERT_EQ(velm.size(), 1u);

    // The plain file is removed so decryption writes a fresh file and no existing-file question
    // comes up.
    fs::remove(plain);
    handler->ProcessCommand(command("decrypt", velm[0]));
    EXPECT_EQ(readAll(plain), bytes);
    // With the default setting, the .velm file stays after decryption.
    EXPECT_TRUE(fs::exists(velm[0]));

    fs::remove(plain);
    // Only now may decryption remove the .velm file, and the next call checks that it does.
    settings.SetDeleteAfterDecrypt(2);
    handler->ProcessCommand(command("decrypt", velm[0]));
    EXPECT_EQ(readAll(plain), bytes);
    EXPECT_FALSE(fs::exists(velm[0]));
    EXPECT_TRUE(failures().empty());
}

TEST_F(ContextMenuHandlerTest, DoubleClickOpensTheDecryptedFileAndKeepsTheVelmFile)
{
    const std::string plain = path("photo.jpg");
    writeFile(plain, "jpeg bytes");
    answerDialog(QString());
    handler->ProcessCommand(command("encrypt", plain));
    const auto velm = filesEndingWith(root, ".velm");
    ASSERT_EQ(velm.size(), 1u);
    fs::remove(plain);
    // The delete setting is turned on to show that double-click ignores it.
    settings.SetDeleteAfterDecrypt(2);

    // Double-click decrypts to the original name, then hands that path to openFile, which is
    // recorded in openedItems.
    handler->ProcessCommand(command("double-click", velm[0]));

    EXPECT_EQ(readAll(plain), "jpeg bytes");
    EXPECT_TRUE(fs::exists(velm[0])) << "viewing never deletes";
    EXPECT_EQ(opened(), std::vector<std::string>{plain});
}

TEST_F(ContextMenuHandlerTest, PortalCommandOpensThePermissionsPageOfTheFile)
{
    const std::string plain = path("shared.txt");
    writeFile(plain, "s");
    answerDialog(QString());
    handler->ProcessCommand(command("encrypt", plain));
    const auto velm = filesEndingWith(root, ".velm");
    ASSERT_EQ(velm.size(), 1u);
    const std::string name = fs::path(velm[0]).filename().string();
    // The encrypted name is "shared.txt." followed by a 12-character guid and ".velm". The guid is
    // cut out right after the original name.
    const std::string guid = name.substr(std::string("shared.txt.").size(), 12);

    handler->ProcessCommand(command("go-to-ptoral", velm[0]));

    // The page URL is the portal base, then "#file|", the guid and "|permissions".
    EXPECT_EQ(opened(), std::vector<std::string>{"https://portal.example.test/#file|" + guid + "|permissions"});
}

TEST_F(ContextMenuHandlerTest, UnknownOrMiscasedCommandsAndMissingPathsDoNothing)
{
    const std::string plain = path("untouched.txt");
    writeFile(plain, "u");
    // Verbs are matched exactly: capitalised, with a trailing space, unknown, "-f" with no path,
    // or no structure at all. None of them may create output or report a failure.
    for (const std::string& c : {command("Encrypt", plain), command("encrypt ", plain), command("shred", plain),
                                 CommandLine::join({"/v", "--encrypt", "-f"}), std::string("garbage")})
        handler->ProcessCommand(c);
    EXPECT_TRUE(filesEndingWith(root, ".velm").empty());
    EXPECT_TRUE(failures().empty());
}

// A file name holding the older delimiter followed by another command and path: sent as the
// program sends it now, it arrives as one path and names no other command.
TEST_F(ContextMenuHandlerTest, APathHoldingTheOldDelimiterReachesTheHandlerWhole)
{
    const std::string d = CommandLine::kDelimiter;
    // The file name embeds CommandLine::kDelimiter pieces that, split naively, would read as a
    // second "--double-click -f other.txt" command.
    const std::string tricky = path("a.txt" + d + "--double-click" + d + "-f" + d + "other.txt");
    writeFile(tricky, "named to mislead");
    answerDialog(QString());
    handler->setSignedIn();
    // The command goes through the channel to the worker. It only runs because setSignedIn was
    // called just before.
    channel.PushCommand(CommandLine::encode({"/usr/bin/velmora", "--encrypt", "-f", tricky}));
    // The encryption asks for recipients (answered with none) once the file is written.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogsShown >= 1; }, 20000));
    const auto velm = filesEndingWith(root, ".velm");
    ASSERT_EQ(velm.size(), 1u);
    // The output name must start with the whole tricky path plus ".", which proves the path was
    // never cut at the delimiter.
    EXPECT_EQ(velm[0].rfind(tricky + ".", 0), 0u) << velm[0];
    // The streamed text is evaluated only when the expectation fails, so front() is called only on
    // a non-empty vector.
    EXPECT_TRUE(failures().empty()) << failures().front();
}

TEST_F(ContextMenuHandlerTest, WorkerWaitsForSignInThenRunsEveryCommandEvenAfterAFailure)
{
    const std::string plain = path("later.txt");
    writeFile(plain, "later");
    settings.SetDeleteAfterEncrypt(2);
    // Newest first: the failing decrypt runs, then the encryption pushed before it.
    channel.PushCommand(CommandLine::join({"/v", "--bunch-encrpt", "-f", plain}));
    channel.PushCommand(command("decrypt", path("nothing-here.txt.AAAAAAAAAAAA.velm")));

    // For 400 ms without sign-in, the worker must take nothing from the channel.
    QTest::qWait(400);
    EXPECT_FALSE(channel.IsEmpty()) << "no command runs before sign-in";
    EXPECT_TRUE(fs::exists(plain));

    handler->setSignedIn();
    // After sign-in the encryption runs and deletes the source. The queue then empties, leaving
    // exactly one failure, from the decrypt of a missing file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(plain); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel.IsEmpty(); }, 5000));
    EXPECT_EQ(filesEndingWith(root, ".velm").size(), 1u);
    EXPECT_EQ(failures().size(), 1u);
}

TEST_F(ContextMenuHandlerTest, TheWorkerAsksForRecipientsThroughTheGuiThread)
{
    const std::string plain = path("ask.txt");
    writeFile(plain, "ask");
    answerDialog("carol@example.org", "note");
    handler->setSignedIn();
    channel.PushCommand(command("encrypt", plain));

    // Two queued requests, registration and grant, mean the recipients entered in the dialog
    // reached the worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return queuedUrls().size() == 2; }, 20000));
    EXPECT_EQ(dialogsShown, 1);
}

namespace {

// Every 10 ms, clicks `buttonText` in an open question about an existing file, counting the
// questions in `asked` and keeping the last one's text.
void clickWhenAsked(QTimer& clicker, const char* buttonText, int& asked, QString& question)
{
    // asked and question are captured by reference, so they must outlive the timer. In the test
    // they are declared before clicker, which is destroyed first.
    QObject::connect(&clicker, &QTimer::timeout, [buttonText, &asked, &question] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // Only a visible message box carrying the existing-file question's title is handled.
            // Any other top-level widget is skipped.
            if (!box || !box->isVisible() || box->windowTitle() != ExistingFileQuestion::Title)
                continue;
            ++asked;
            question = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == buttonText)
                    button->click();
        }
    });
    clicker.start(10);
}

} // namespace

// Decrypting over an edited file: the worker asks on the GUI thread, and the file is
// replaced, kept beside the edited one or left alone as the person clicks in the real box.
TEST_F(ContextMenuHandlerTest, DecryptingOverAnEditedFileAsksAndDoesWhatThePersonChose)
{
    const std::string plain = path("report.txt");
    writeFile(plain, "the original");
    answerDialog(QString());
    handler->ProcessCommand(command("encrypt", plain));
    const auto velm = filesEndingWith(root, ".velm");
    ASSERT_EQ(velm.size(), 1u);
    // Stops the permissions answerer so it cannot act while the decrypt questions are open.
    dialogTimer.reset();
    handler->setSignedIn();

    struct Case {
        const char* button;
        std::string reportAfter;
        bool second; // "report (2).txt" holds the decrypted bytes
    };
    for (const Case& c : {Case{"Keep both", "my edits", true}, Case{"Cancel", "my edits", false},
                          Case{"Replace", "the original", false}}) {
        SCOPED_TRACE(c.button);
        // Each round starts with contents different from the decrypted bytes, so the question
        // comes up, and with no copy left from a previous round.
        writeFile(plain, "my edits");
        fs::remove(path("report (2).txt"));
        int asked = 0;
        QString question;
        QTimer clicker;
        clickWhenAsked(clicker, c.button, asked, question);
        channel.PushCommand(command("decrypt", velm[0]));
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked > 0; }, 20000));
        // The worker finishes the command after the answer.
        (void)QTest::qWaitFor(
            [&] { return readAll(plain) == c.reportAfter && fs::exists(path("report (2).txt")) == c.second; }, 5000);
        QTest::qWait(200);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(question.contains("report.txt")) << question.toStdString();
        EXPECT_EQ(readAll(plain), c.reportAfter);
        EXPECT_EQ(fs::exists(path("report (2).txt")), c.second);
        if (c.second) {
            EXPECT_EQ(readAll(path("report (2).txt")), "the original");
        }
    }
    EXPECT_TRUE(failures().empty()) << failures().front();

    // The same bytes already there: nothing to ask.
    int asked = 0;
    QTimer watcher;
    // After the Replace round the file already holds the decrypted bytes. Any visible message box
    // is counted and closed, and none may appear within 1.5 s.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                ++asked, widget->close();
    });
    watcher.start(10);
    channel.PushCommand(command("decrypt", velm[0]));
    QTest::qWait(1500);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(readAll(plain), "the original");
}

// A decryption that fails is told once, in one message that names its cause; nothing else
// (no second box from the server client) reaches the person.
TEST_F(ContextMenuHandlerTest, AFailedDecryptionIsToldOnceWithItsCause)
{
    std::vector<std::string> netErrors;
    // Records messages from the server client, so the test can show that a failed decryption adds
    // no second message.
    api->onNetError = [&](const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        netErrors.push_back(message);
    };
    // A file someone else made: only the key server, out of reach here, could open it.
    UserAccount other;
    web::json::value reply = web::json::value::object();
    reply[U("public_key_required")] = web::json::value::boolean(true);
    reply[U("api_key")] = web::json::value::string(U("other"));
    reply[U("user_id")] = web::json::value::number(static_cast<int64_t>(77));
    // A second account, user 77, encrypts a file the owner cannot open alone. Fetching its key
    // needs the server, which sits on a closed port.
    other.openKeys(reply, "other@example.org", "other password");
    writeFile(path("shared.txt"), "shared with the owner");
    ShareableFile shared(&other, path("shared.txt"), nullptr);
    ASSERT_TRUE(shared.encrypt());
    // The owner's own file with one payload byte changed.
    writeFile(path("own.txt"), std::string(9000, 'o'));
    ShareableFile own(&account, path("own.txt"), nullptr);
    ASSERT_TRUE(own.encrypt());
    std::string bytes = readAll(own.encryptedPath());
    // XOR with 0x01 flips the lowest bit and keeps the file size, so only the content check can
    // notice the change.
    bytes[6000] ^= 0x01;
    writeFile(own.encryptedPath(), bytes);
    fs::remove(path("own.txt"));
    // 5000 repeated bytes under a name that looks like an encrypted file.
    writeFile(path("noise.txt.AAAAAAAAAAAA.velm"), std::string(5000, '\x17'));
    // The first 1000 bytes of the changed file: a real beginning cut short.
    writeFile(path("short.txt.AAAAAAAAAAAA.velm"), bytes.substr(0, 1000));

    const struct {
        std::string velm;
        const char* cause;
    } cases[] = {
        {shared.encryptedPath(), "the key server cannot be reached"},
        {own.encryptedPath(), "changed or damaged"},
        {path("noise.txt.AAAAAAAAAAAA.velm"), "not a Velmora file"},
        {path("short.txt.AAAAAAAAAAAA.velm"), "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.velm);
        // Each case must add exactly one failure message, containing "Could not decrypt" and the
        // expected cause.
        const std::size_t before = failures().size();
        handler->ProcessCommand(command("decrypt", c.velm));
        const auto told = failures();
        ASSERT_EQ(told.size(), before + 1);
        EXPECT_NE(told.back().find("Could not decrypt"), std::string::npos) << told.back();
        EXPECT_NE(told.back().find(c.cause), std::string::npos) << told.back();
    }
    // The lock guards netErrors, which the callback writes under the same mutex.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(netErrors.empty()) << netErrors.front();
}

} // namespace
