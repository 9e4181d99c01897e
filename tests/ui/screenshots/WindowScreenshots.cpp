// velmora-screenshots: shows each window of the program in a typical state on the current
// X display and saves what the screen shows as one PNG per window. Run by
// scripts/screenshots under Xvfb; "tray" needs a notification area (trayer) and a real
// right-click on the icon, which the script makes with xdotool.
//
// Usage: velmora-screenshots DIR [--suffix TEXT] [NAME...]
// Names: login signup login-error permissions progress settings-general settings-account
// status-window tray
// (all but tray when none are given).
#include "app/StatusWindow.h"
#include "app/SystemTrayIcon.h"
#include "config/Settings.h"
#include "ui/ManagePermissionsWindow.h"
#include "ui/ExistingFileQuestion.h"
#include "ui/OrrinLogin.h"
#include "ui/ProgressWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

#include <QApplication>
#include <QMessageBox>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

// The output directory and file-name suffix from the command line; main sets them once, before any
// shot runs.
QString g_dir;
QString g_suffix;

QString outputPath(const QString& name)
{
    // For example, name login with suffix -dark gives DIR/login-dark.png.
    return QDir(g_dir).filePath(name + g_suffix + QStringLiteral(".png"));
}

// Saves the part of the screen a rectangle covers.
bool grabScreen(const QRect& rect, const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Clipped to the screen, so a window partly off screen still gives a valid grab; window 0
    // grabs the screen itself, including frames and anything drawn on top.
    const QRect area = rect.intersected(screen->geometry());
    const QPixmap pixmap = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool saved = !pixmap.isNull() && pixmap.save(outputPath(name));
    // Prints wrote or FAILED with the path, so the calling script sees each result on stdout.
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(outputPath(name)));
    return saved;
}

// Shows a window at a fixed place, lets it settle and saves it as seen on the screen.
bool capture(QWidget* window, const QString& name)
{
    // Placed at the same point for every shot, so the pictures line up from one run to the next.
    window->move(40, 40);
    window->show();
    window->raise();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    // Gives the window manager and the style time to finish drawing before the grab.
    QTest::qWait(400);
    // frameGeometry includes the window decorations, so the saved picture shows the title bar too.
    return grabScreen(window->frameGeometry(), name);
}

// Returns null when no child has that name; this program runs outside gtest, so there is no
// assertion here.
template <typename T> T* child(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}

void fillLogin(OrrinLogin& dialog)
{
    child<QLineEdit>(&dialog, "LoginWindow_LoginLine")->setText(QStringLiteral("ann.smith@example.org"));
    child<QLineEdit>(&dialog, "LoginWindow_PassLine")->setText(QStringLiteral("correct horse"));
}

bool shootLogin()
{
    OrrinLogin dialog(nullptr);
    fillLogin(dialog);
    child<QCheckBox>(&dialog, "LoginWindow_SaveCheckBox")->setChecked(true);
    return capture(&dialog, QStringLiteral("login"));
}

bool shootLoginError()
{
    OrrinLogin dialog(nullptr);
    child<QLineEdit>(&dialog, "LoginWindow_LoginLine")->setText(QStringLiteral("ann.smith@example.org"));
    child<QLineEdit>(&dialog, "LoginWindow_PassLine")->setText(QStringLiteral("wrong"));
    // Reports a failed authentication to the dialog with this message, so the shot shows its error
    // state.
    dialog.AuthenticationComplete(false, "Wrong e-mail or password");
    return capture(&dialog, QStringLiteral("login-error"));
}

bool shootSignUp()
{
    OrrinLogin dialog(nullptr);
    // Emits the link signal directly, as a click on the create-account link would, so the dialog
    // switches to sign-up before its fields are filled.
    emit child<QLabel>(&dialog, "LoginWindow_createAccountLabel")->linkActivated(QStringLiteral("createAccount"));
    child<QLineEdit>(&dialog, "LoginWindow_firstName")->setText(QStringLiteral("Ann"));
    child<QLineEdit>(&dialog, "LoginWindow_secondName")->setText(QStringLiteral("Smith"));
    child<QLineEdit>(&dialog, "LoginWindow_email")->setText(QStringLiteral("ann.smith@example.org"));
    return capture(&dialog, QStringLiteral("signup"));
}

bool shootPermissions()
{
    ManagePermissionsWindow window;
    child<QTextEdit>(&window, "ManagePermissionsWindow_coloborators")
        ->setPlainText(QStringLiteral("bob@example.org; carol@example.org"));
    child<QTextEdit>(&window, "ManagePermissionsWindow_notes")
        ->setPlainText(QStringLiteral("The report is in our shared folder: https://example.org/s/q3-report"));
    // Who has access, as the key server would list it.
    window.loadAccess = [](const std::string&) {
        FileAccessReport report;
        report.grantees = {{"dave@example.org", "2026-11-02T09:15:00Z", "", false, "2026-11-20T16:42:00Z"},
                           {"erin@example.org", "2026-12-01T10:00:00Z", "2027-01-31T23:59:59Z", false, ""}};
        return report;
    };
    bool saved = false;
    // The window runs modally, as for a real file; take the picture from inside its loop.
    QTimer::singleShot(0, &window, [&] {
        window.move(40, 40);
        (void)QTest::qWaitForWindowExposed(&window);
        (void)QTest::qWaitFor(
            [&] { return child<QTreeWidget>(&window, "ManagePermissionsWindow_access")->isVisible(); });
        QTest::qWait(400);
        saved = grabScreen(window.frameGeometry(), QStringLiteral("permissions"));
        window.accept();
    });
    // The size is set before askForFile starts the loop, because the queued action only moves the
    // window.
    window.resize(560, 480);
    window.askForFile(QStringLiteral("Quarterly report 2026.pdf.Xk3mQ9aZ_1Pw.velm"),
                      "/home/ann/Quarterly report 2026.pdf.Xk3mQ9aZ_1Pw.velm");
    return saved;
}

bool shootProgress()
{
    ProgressWindow window;
    // Calls the progress methods in the order a run makes them, so the shot shows a run part-way
    // through.
    window.AddFileToProcess(3);
    window.CurrentFileProcessFinished();
    window.CurrentFileProcessPercent(64);
    return capture(&window, QStringLiteral("progress"));
}

bool shootSettings(int tab)
{
    Settings settings;
    // One preference is set, so the General shot shows one ticked box and one unticked box.
    settings.SetDeleteAfterDecrypt(2);
    SettingsWindow window(settings);
    QTabBar* bar = child<QTabWidget>(&window, "SettingsWindow_tabWidget")->tabBar();
    window.move(40, 40);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    if (tab == 1) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
        child<QLineEdit>(&window, "SettingsWindow_oldPass")->setText(QStringLiteral("old secret"));
    }
    return capture(&window, tab == 0 ? QStringLiteral("settings-general") : QStringLiteral("settings-account"));
}

bool shootStatus()
{
    StatusWindow window;
    window.setDesktopNotifications(false);
    window.showMessage(QStringLiteral("message from Velmora"),
                       QStringLiteral("Velmora is running on the background already. Right click on any file for "
                                      "encrypting"));
    return capture(&window, QStringLiteral("status-window"));
}

// A message box as the program shows it, without waiting for a click.
bool captureBox(QMessageBox& box, const QString& name)
{
    // Non-modal, so show() returns and the box is grabbed without exec and without a user's click.
    box.setWindowModality(Qt::NonModal);
    return capture(&box, name);
}

// One failed decryption, one message with its cause (here: the server out of reach).
bool shootDecryptFailed()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora"),
                    QStringLiteral("Could not decrypt report.pdf.AbCdEfGhIjKl.velm: the key server cannot be reached, "
                                   "and a file someone shared with you opens only through it. Try again later; "
                                   "nothing was changed"),
                    QMessageBox::Ok);
    return captureBox(box, QStringLiteral("decrypt-failed"));
}

// Decrypting over an edited file: the question before anything is replaced.
bool shootExistingFile()
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(ExistingFileQuestion::Title),
                    QStringLiteral("\"report.txt\" already exists in /home/ada/Documents and holds other contents "
                                   "than the decrypted file."),
                    QMessageBox::NoButton);
    box.setInformativeText(QStringLiteral("Replace it with the decrypted file, or keep both (the decrypted file is "
                                          "saved under a new name such as \"report (2).txt\")?"));
    // Each button is added with a role, so the box lays them out as the program does; Keep both is
    // the default button.
    box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole));
    box.addButton(QMessageBox::Cancel);
    return captureBox(box, QStringLiteral("existing-file"));
}

// What a grant tells the owner about each recipient.
bool shootSharingStates()
{
    StatusWindow window;
    window.setDesktopNotifications(false);
    window.showMessage(QStringLiteral("message from Velmora"),
                       QStringLiteral("You just authorized \"bob@example.org,carol@example.org\" to decrypt your file. "
                                      "The encrypted file should be shared with these recipients separately via your "
                                      "preferred way. Can open it now: bob@example.org. Have no Velmora account yet: "
                                      "carol@example.org. They can open it after signing up, once your Velmora has "
                                      "run after that and made their key."));
    window.resize(520, 200);
    return capture(&window, QStringLiteral("sharing-states"));
}

// Shows the tray icon and waits for a real right-click on it; saves the open menu with
// the icon below it.
bool shootTray()
{
    // Waits up to 10 s for a notification area, because the tray host may start after this program
    // does.
    if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
        std::fprintf(stderr, "no notification area on this display\n");
        return false;
    }
    SystemTrayIcon icon;
    icon.show();
    if (!QTest::qWaitFor([&] { return icon.geometry().isValid() && !icon.geometry().isEmpty(); }, 10000)) {
        std::fprintf(stderr, "the tray icon was not embedded\n");
        return false;
    }
    QTest::qWait(300);
    const QRect at = icon.geometry();
    // The icon's centre is printed and flushed at once, so the driving script can read it from a
    // pipe and right-click there.
    std::printf("TRAY %d %d %d %d\n", at.center().x(), at.center().y(), at.width(), at.height());
    std::fflush(stdout);

    bool saved = false;
    bool done = false;
    QObject::connect(icon.menu(), &QMenu::aboutToShow, [&] {
        // The grab runs 500 ms after aboutToShow, once the menu is drawn; the area covers the menu
        // and the icon with a 24-pixel margin.
        QTimer::singleShot(500, [&] {
            const QRect area = icon.menu()->geometry().united(icon.geometry()).adjusted(-24, -24, 24, 24);
            saved = grabScreen(area, QStringLiteral("tray-menu"));
            icon.menu()->close();
            done = true;
        });
    });
    // Waits up to 30 s for the script's right-click. done is set only after the grab, so saved is
    // final when the wait succeeds.
    if (!QTest::qWaitFor([&] { return done; }, 30000)) {
        std::fprintf(stderr, "the tray menu was not opened\n");
        return false;
    }
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Registers std::string so that signals carrying it can be queued between threads.
    qRegisterMetaType<std::string>("std::string");
    // Windows are shown and closed one after another; this keeps a closed window from ending the
    // application while later shots still run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Applies the program's style before any window is built, so the shots look as they do in the
    // program.
    StyleSheet::apply();

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        // Exits with 2 for missing arguments; the end of main returns 1 when any shot fails.
        std::fprintf(stderr, "usage: velmora-screenshots DIR [--suffix TEXT] [NAME...]\n");
        return 2;
    }
    g_dir = args.takeFirst();
    // --suffix is taken only directly after DIR and only with a value after it; a lone --suffix is
    // treated as a window name and fails as unknown.
    if (args.size() >= 2 && args.first() == QLatin1String("--suffix")) {
        args.removeFirst();
        g_suffix = args.takeFirst();
    }
    QDir().mkpath(g_dir);

    // std::map keeps the names sorted, so with no names given the shots run in alphabetical order.
    const std::map<QString, std::function<bool()>> shots = {
        {QStringLiteral("login"), shootLogin},
        {QStringLiteral("signup"), shootSignUp},
        {QStringLiteral("login-error"), shootLoginError},
        {QStringLiteral("permissions"), shootPermissions},
        {QStringLiteral("progress"), shootProgress},
        {QStringLiteral("settings-general"), [] { return shootSettings(0); }},
        {QStringLiteral("settings-account"), [] { return shootSettings(1); }},
        {QStringLiteral("status-window"), shootStatus},
        {QStringLiteral("decrypt-failed"), shootDecryptFailed},
        {QStringLiteral("existing-file"), shootExistingFile},
        {QStringLiteral("sharing-states"), shootSharingStates},
        {QStringLiteral("tray"), shootTray},
    };
    // tray is left out of the default set, because it needs a notification area and an external
    // right-click.
    if (args.isEmpty()) {
        for (const auto& shot : shots) {
            if (shot.first != QLatin1String("tray"))
                args << shot.first;
        }
    }
    int failures = 0;
    for (const QString& name : args) {
        const auto found = shots.find(name);
        // An unknown name counts as a failure but does not stop the remaining shots.
        if (found == shots.end()) {
            std::fprintf(stderr, "unknown window: %s\n", qPrintable(name));
            ++failures;
            continue;
        }
        if (!found->second())
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
