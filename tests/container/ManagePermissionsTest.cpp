// managePermissions() against a small real permissions window on the GUI thread, driven with
// QTest, while the file runs on a worker thread as it does under the command dispatcher.
#include "container/ShareableFile.h"

#include "ContainerTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegExp>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

// Qt's offscreen platform plugin never frees its screen; that is not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer reads this list at start-up, one suppression per line.
    return "leak:libqoffscreen.so\n";
}

namespace {

// The window side of the hand-over: the slot runs the dialog modally; Recipients() and
// Message() are read by the file afterwards.
class PermissionsWindow : public QDialog, public RecipientsQuestion {
    Q_OBJECT
public:
    // Every widget is parented to the dialog and is freed with it.
    PermissionsWindow()
    {
        recipients = new QTextEdit(this);
        notes = new QTextEdit(this);
        accept = new QPushButton("Grant Access", this);
        later = new QPushButton("Do it Later", this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(recipients);
        layout->addWidget(notes);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(accept);
        row->addWidget(later);
        layout->addLayout(row);
        connect(accept, &QPushButton::clicked, this, [this] {
            // With an empty recipients box, "Grant Access" leaves the dialog open instead of
            // accepting.
            if (!recipients->toPlainText().isEmpty())
                QDialog::accept();
        });
        connect(later, &QPushButton::clicked, this, &QDialog::reject);
    }

    QStringList Recipients() override
    {
        const QString text = recipients->toPlainText();
        if (text.isEmpty())
            return {};
        return text.split(QRegExp("(\\ |\\,|\\;|\\:|\\t|\\n)"));
    }
    std::string Message() override { return notes->toPlainText().toStdString(); }

    // What the user does once the dialog is up.
    std::function<void(PermissionsWindow&)> user;
    QString title;
    int shown = 0;
    bool calledOnGuiThread = false;

    QTextEdit* recipients;
    QTextEdit* notes;
    QPushButton* accept;
    QPushButton* later;

public slots:
    void managePermissionsForFile(ShareableFile* file) override
    {
        ++shown;
        // Shows that the file's request crossed from the worker thread to the GUI thread.
        calledOnGuiThread = QThread::currentThread() == qApp->thread();
        title = QString::fromStdString("Access Settings - " + file->encryptedName());
        setWindowTitle(title);
        // Queued with a zero delay, so the scripted user acts inside exec()'s own loop once the
        // dialog is up. Clicking before exec() would dismiss nothing and leave exec() waiting.
        QTimer::singleShot(0, this, [this] {
            if (user)
                user(*this);
        });
        // Clearing on decline makes Recipients() empty afterwards, so typed addresses are not
        // granted after "Do it Later".
        if (exec() != QDialog::Accepted)
            recipients->clear();
    }
};

// The progress window's slots, recording what arrives on the GUI thread.
class ProgressWindow : public QObject, public FileProgress {
    Q_OBJECT
public:
    QStringList events;
    bool allOnGuiThread = true;

public slots:
    void AddFileToProcess(int count) override { record(QString("add %1").arg(count)); }
    void CurrentFileProcessPercent(int) override { record("percent"); }
    void CurrentFileProcessFinished() override { record("finished"); }

private:
    void record(const QString& event)
    {
        // Once any event arrives off the GUI thread this stays false.
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
        events << event;
    }
};

class ManagePermissionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps the argc and argv it is given, so they are static to outlive it.
        static int argc = 1;
        static char name[] = "container_permissions_test";
        static char* argv[] = {name, nullptr};
        // Only one QApplication may exist, so the suite makes it once for all tests.
        app = new QApplication(argc, argv);
        owner = makeSignedInAccount(11).release();
    }
    static void TearDownTestSuite()
    {
        delete owner;
        delete app;
    }

    // Runs `work` on a worker thread while this (GUI) thread keeps its event loop going.
    static void onWorker(const std::function<void()>& work)
    {
        QEventLoop loop;
        std::thread worker([&] {
            work();
            // The quit is queued to the loop's thread. If the work finishes before exec() starts,
            // the quit waits in the queue and still ends the loop, so nothing hangs.
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        // Running the loop here lets the worker's queued calls to the window and progress objects
        // be delivered on the GUI thread.
        loop.exec();
        worker.join();
    }

    std::string plainFile()
    {
        const QString path = dir.filePath("notes.txt");
        writeWholeFile(path, "notes");
        return path.toStdString();
    }

    static QApplication* app;
    static UserAccount* owner;
    QTemporaryDir dir;
    // A fresh window per test, so the shown count starts at zero each time.
    PermissionsWindow window;
};

QApplication* ManagePermissionsTest::app = nullptr;
UserAccount* ManagePermissionsTest::owner = nullptr;

TEST_F(ManagePermissionsTest, AcceptedRecipientsAreGrantedFromTheWorkerThread)
{
    window.user = [](PermissionsWindow& w) {
        // Mixed separators; the grant must list exactly these three addresses.
        QTest::keyClicks(w.recipients, "a@x.com, b@y.com;c@z.com");
        QTest::keyClicks(w.notes, "link: https://example.com/f");
        QTest::mouseClick(w.accept, Qt::LeftButton);
    };
    InProcessKeyServer server(*owner);
    std::string portalId;
    std::string encryptedName;
    bool granted = false;
    const std::string path = plainFile();
    onWorker([&] {
        // The file is made inside the worker, as it would be under the command dispatcher.
        ShareableFile file(owner, path, nullptr);
        ASSERT_TRUE(file.encrypt());
        file.setWindow(&window);
        granted = file.managePermissions(server);
        portalId = file.portalId();
        encryptedName = file.encryptedName();
    });
    EXPECT_TRUE(granted);
    EXPECT_EQ(window.shown, 1);
    EXPECT_TRUE(window.calledOnGuiThread);
    EXPECT_EQ(window.title.toStdString(), "Access Settings - " + encryptedName);
    ASSERT_EQ(server.grants.size(), 1u);
    EXPECT_EQ(server.grants[0].guid, portalId);
    EXPECT_EQ(server.grants[0].emails, (std::vector<std::string>{"a@x.com", "b@y.com", "c@z.com"}));
    EXPECT_EQ(server.grants[0].message, "link: https://example.com/f");
}

TEST_F(ManagePermissionsTest, NothingIsGrantedWhenTheUserDeclinesOrEntersOnlySeparators)
{
    const std::function<void(PermissionsWindow&)> users[] = {
        [](PermissionsWindow& w) {
            QTest::keyClicks(w.recipients, "a@x.com");
            QTest::mouseClick(w.later, Qt::LeftButton);
        },
        [](PermissionsWindow& w) {
            QTest::keyClicks(w.recipients, " , ;\t: ");
            QTest::mouseClick(w.accept, Qt::LeftButton);
        },
    };
    const std::string path = plainFile();
    for (const auto& user : users) {
        window.user = user;
        InProcessKeyServer server(*owner);
        // Preset to the opposite of the expected results, so the assertions prove the worker wrote
        // them.
        bool granted = true;
        std::string error = "unset";
        onWorker([&] {
            ShareableFile file(owner, path, &window);
            granted = file.managePermissions(server);
            error = file.lastError();
        });
        EXPECT_FALSE(granted);
        // Declining is not a failure, so no error is recorded.
        EXPECT_EQ(error, "");
        EXPECT_TRUE(server.grants.empty());
    }
    // The same window serves both users, so it was shown twice.
    EXPECT_EQ(window.shown, 2);
}

TEST_F(ManagePermissionsTest, WorksWithoutDeadlockWhenFileAndWindowShareAThread)
{
    window.user = [](PermissionsWindow& w) {
        QTest::keyClicks(w.recipients, "solo@x.com");
        QTest::mouseClick(w.accept, Qt::LeftButton);
    };
    InProcessKeyServer server(*owner);
    // No worker here: file and window share the GUI thread, and managePermissions is called
    // directly.
    ShareableFile file(owner, plainFile(), &window);
    EXPECT_TRUE(file.managePermissions(server));
    ASSERT_EQ(server.grants.size(), 1u);
    EXPECT_EQ(server.grants[0].emails, std::vector<std::string>{"solo@x.com"});
    EXPECT_EQ(server.grants[0].message, "");
}

TEST_F(ManagePermissionsTest, ProgressReachesTheGuiThreadQueuedAndFinishesOnce)
{
    ProgressWindow progress;
    const QString path = dir.filePath("big.bin");
    // Two MiB of patterned content.
    writeWholeFile(path, patternBytes(2 * 1024 * 1024));
    bool encrypted = false;
    bool failed = true;
    onWorker([&] {
        ShareableFile file(owner, path.toStdString(), &progress);
        encrypted = file.encrypt();
        // The file does not exist, so encrypt fails while reporting to the same progress object.
        ShareableFile missing(owner, dir.filePath("gone.txt").toStdString(), &progress);
        failed = !missing.encrypt();
    });
    // Delivers any progress calls still queued after the loop quit.
    QCoreApplication::processEvents();
    EXPECT_TRUE(encrypted);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(progress.allOnGuiThread);
    ASSERT_GE(progress.events.size(), 4);
    // Each of the two files is announced once and finished once.
    EXPECT_EQ(progress.events.count("add 1"), 2);
    EXPECT_EQ(progress.events.count("finished"), 2);
    EXPECT_EQ(progress.events.first(), "add 1");
    EXPECT_EQ(progress.events.last(), "finished");
    // The failed file announces itself and finishes, with no progress in between.
    EXPECT_EQ(progress.events.mid(progress.events.size() - 2), (QStringList{"add 1", "finished"}));
}

TEST_F(ManagePermissionsTest, AWindowWithoutTheSlotIsAnErrorNotAHang)
{
    // A plain QObject has no managePermissionsForFile slot, so managePermissions must fail with an
    // error rather than wait for a reply.
    QObject notAWindow;
    InProcessKeyServer server(*owner);
    ShareableFile file(owner, plainFile(), &notAWindow);
    EXPECT_FALSE(file.managePermissions(server));
    EXPECT_FALSE(file.lastError().empty());
    EXPECT_TRUE(server.grants.empty());
}

} // namespace

#include "ManagePermissionsTest.moc"
