/*
 * Builds a dialog that asks whom to grant decryption access and with what message, and shows who
 * already has access. The constructor makes the text boxes, buttons and hidden access lists, then
 * lays them out. askForFile() titles the window, empties both boxes and starts a loader thread
 * that calls loadAccess. It then runs the dialog modally. The thread hands its result back through
 * ThreadHandOver to showAccess(), which drops stale results by comparing generation numbers. Each
 * listed address gets a Revoke button that leads through confirmRevoke() to revokeAccess. After
 * the dialog closes, the caller reads Recipients() and Message().
 */
#include "ui/ManagePermissionsWindow.h"

#include "container/ShareableFile.h"
#include "qtsupport/ThreadHandOver.h"
#include "ui/Assets.h"
#include "ui/EventFilter.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExp>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Shown as the file label's tool tip.
const char* const kAccessNote =
    "Granting decryption access <b>DOES NOT SEND</b> the encrypted file to the recipients. You can send the file "
    "to the recipients separately via your preferred channel.<br>BEST PRACTICE : If the encrypted file is in "
    "Dropbox or Google Drive, you can copy its public link and put in the message below.The recipients will get "
    "an email notifying about new granted access and containing the file download link.";

// Longest file name shown whole in the title.
const int kTitleNameLimit = 80;

// Added to both the revoke confirmation and the status line after a successful revocation.
const char* const kRevocationLimit =
    "They cannot open the file from now on. A copy they already decrypted stays with them.";

// A UTC time from the key server in local time; "never" for none.
QString localTime(const std::string& utc, const QString& none)
{
    // An empty time gives the caller's fallback, e.g. "never" for a grantee who has not opened the
    // file.
    if (utc.empty())
        return none;
    const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
    // A value that Qt::ISODate cannot parse is shown as received rather than as an empty date.
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QString::fromStdString(utc);
}

} // namespace

ManagePermissionsWindow::ManagePermissionsWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ManagePermissionsWindow"));
    setWindowIcon(Assets::windowIcon());

    // layOut() adds the widgets that the three make...() calls create, so it must run last.
    makeTextBoxes();
    makeButtons();
    makeAccessLists();
    layOut();
    setMinimumSize(420, 300);

    // Grant Access goes through acceptClicked(), which ignores an empty recipients box; Do it
    // Later and Close both reject.
    connect(acceptButton, SIGNAL(clicked()), this, SLOT(acceptClicked()));
    connect(laterButton, SIGNAL(clicked()), this, SLOT(reject()));
    connect(closeButton, SIGNAL(clicked()), this, SLOT(reject()));

    // The filter is parented to the window, so Qt deletes it with the window.
    auto* filter = new EventFilter(this);
    installEventFilter(filter);
}

void ManagePermissionsWindow::makeTextBoxes()
{
    fileLabel = new QLabel(this);
    fileLabel->setObjectName(QStringLiteral("ManagePermissionsWindow_fileLabel"));
    fileLabel->setWordWrap(true);
    fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileLabel->setToolTip(QString::fromLatin1(kAccessNote));

    recipients = new QTextEdit(this);
    recipients->setObjectName(QStringLiteral("ManagePermissionsWindow_coloborators"));
    recipients->setPlaceholderText(QStringLiteral("Enter email addresses here..."));
    // Plain text only, so pasted formatting cannot reach the addresses or the message read by
    // Recipients() and Message().
    recipients->setAcceptRichText(false);
    // Tab moves on to the next field instead of typing a tab character.
    recipients->setTabChangesFocus(true);

    notes = new QTextEdit(this);
    notes->setObjectName(QStringLiteral("ManagePermissionsWindow_notes"));
    notes->setPlaceholderText(QStringLiteral("Message to the recipients.\n"
                                             "You can also put file's Dropbox or other shareable link here..."));
    notes->setAcceptRichText(false);
    notes->setTabChangesFocus(true);
}

void ManagePermissionsWindow::makeButtons()
{
    acceptButton = new QPushButton(QStringLiteral("Grant Access"), this);
    acceptButton->setObjectName(QStringLiteral("ManagePermissionsWindow_accept"));
    laterButton = new QPushButton(QStringLiteral("Do it Later"), this);
    laterButton->setObjectName(QStringLiteral("ManagePermissionsWindow_cancle"));
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("ManagePermissionsWindow_close"));
    // Enter in an empty window must not grant anything: no button is pressed by default.
    for (QPushButton* button : {acceptButton, laterButton, closeButton}) {
        // autoDefault is cleared as well, because an auto-default push button in a dialog becomes
        // the default while it has focus.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// Who has access now and the recent openings: hidden until a list is read.
void ManagePermissionsWindow::makeAccessLists()
{
    accessHeading = new QLabel(QStringLiteral("<b>Who has access now</b>"), this);
    accessHeading->setObjectName(QStringLiteral("ManagePermissionsWindow_accessHeading"));
    accessStatus = new QLabel(this);
    accessStatus->setObjectName(QStringLiteral("ManagePermissionsWindow_accessStatus"));
    accessStatus->setWordWrap(true);
    accessList = new QTreeWidget(this);
    accessList->setObjectName(QStringLiteral("ManagePermissionsWindow_access"));
    accessList->setAccessibleName(QStringLiteral("Who has access now"));
    accessList->setColumnCount(4);
    accessList->setHeaderLabels(
        {QStringLiteral("Address"), QStringLiteral("Granted on"), QStringLiteral("Last opened"), QString()});
    accessList->setRootIsDecorated(false);
    accessList->setSelectionMode(QAbstractItemView::NoSelection);
    accessList->header()->setStretchLastSection(false);
    // Column 1 (Granted on) takes the spare width. The other columns fit their contents, including
    // column 3, which has an empty header and holds the Revoke buttons.
    for (int column = 0; column < 4; ++column)
        accessList->header()->setSectionResizeMode(column,
                                                   column == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    // The heights are capped so the lists cannot push the text boxes out of a small window.
    accessList->setMaximumHeight(180);
    openingsHeading = new QLabel(QStringLiteral("<b>Recent openings</b>"), this);
    openingsHeading->setObjectName(QStringLiteral("ManagePermissionsWindow_openingsHeading"));
    openingsList = new QTreeWidget(this);
    openingsList->setObjectName(QStringLiteral("ManagePermissionsWindow_openings"));
    openingsList->setAccessibleName(QStringLiteral("Recent openings"));
    openingsList->setColumnCount(3);
    openingsList->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("When"), QStringLiteral("Outcome")});
    openingsList->setRootIsDecorated(false);
    openingsList->setSelectionMode(QAbstractItemView::NoSelection);
    openingsList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    openingsList->setMaximumHeight(140);
    // All five access widgets start hidden; startLoadingAccess() and showAccess() decide which of
    // them appear.
    for (QWidget* part :
         std::initializer_list<QWidget*>{accessHeading, accessStatus, accessList, openingsHeading, openingsList})
        part->hide();
}

void ManagePermissionsWindow::layOut()
{
    // The widgets stack in the order they are added, so the access lists sit between the file
    // label and the text boxes.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileLabel);
    layout->addWidget(accessHeading);
    layout->addWidget(accessStatus);
    layout->addWidget(accessList);
    layout->addWidget(openingsHeading);
    layout->addWidget(openingsList);
    layout->addWidget(recipients);
    layout->addWidget(notes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(acceptButton);
    buttons->addWidget(laterButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
}

ManagePermissionsWindow::~ManagePermissionsWindow()
{
    // Joining keeps the `this` captured by the loader valid until the thread ends; destroying a
    // std::thread that is still joinable would call std::terminate.
    if (accessLoader.joinable())
        accessLoader.join();
}

QString ManagePermissionsWindow::titleFor(const QString& displayName)
{
    QString name = displayName;
    // Worked example: with a limit of 80, keep is 39, so a 100-character name becomes its first 39
    // characters, an ellipsis and its last 39 characters (79 in all). A name of exactly 80
    // characters is kept whole.
    if (name.size() > kTitleNameLimit) {
        const int keep = (kTitleNameLimit - 1) / 2;
        name = name.left(keep) + QChar(0x2026) + name.right(keep);
    }
    return QStringLiteral("Access Settings - ") + name;
}

void ManagePermissionsWindow::managePermissionsForFile(ShareableFile* file)
{
    // Without a file the window still opens, with an empty name in its title and no access list.
    if (!file) {
        askForFile(QString());
        return;
    }
    // Only the owner's own file gets a path, so the access list is read only for own files.
    askForFile(QString::fromStdString(file->encryptedName()), file->isOwnFile() ? file->path() : std::string());
}

int ManagePermissionsWindow::askForFile(const QString& displayName, const std::string& path)
{
    setWindowTitle(titleFor(displayName));
    fileLabel->setText(QStringLiteral("Grant decryption access to others?"));
    // Every visit starts with empty boxes: what was typed for an earlier grant (or an address
    // just revoked) must not be granted again by a stray Enter.
    recipients->clear();
    notes->clear();
    // The request starts before exec(), so it runs while the dialog is up; exec() blocks until the
    // user answers.
    startLoadingAccess(path);
    recipients->setFocus();
    const int result = exec();
    // Any result other than Accepted (Do it Later, Close, Escape) leaves the recipients box empty,
    // so Recipients() then returns an empty list.
    if (result != QDialog::Accepted)
        recipients->clear();
    return result;
}

void ManagePermissionsWindow::acceptClicked()
{
    // An empty box keeps the dialog open. Text made only of blanks still passes and later splits
    // into empty pieces.
    if (recipients->toPlainText().isEmpty())
        return;
    accept();
}

QStringList ManagePermissionsWindow::Recipients()
{
    const QString text = recipients->toPlainText();
    if (text.isEmpty())
        return QStringList();
    return text.split(QRegExp(QStringLiteral("(\\ |\\,|\\;|\\:|\\t|\\n)")));
}

std::string ManagePermissionsWindow::Message()
{
    // toStdString() converts to UTF-8.
    return notes->toPlainText().toStdString();
}

void ManagePermissionsWindow::startLoadingAccess(const std::string& path)
{
    // Each call takes a new number. A result that arrives from an earlier call carries an older
    // number and is dropped by showAccess().
    const unsigned generation = ++accessGeneration;
    // Kept for confirmRevoke(), which revokes against the file whose list is shown.
    accessPath = path;
    accessList->clear();
    accessList->hide();
    openingsList->clear();
    openingsList->hide();
    openingsHeading->hide();
    // Without a loadAccess function or a path, the heading and status stay hidden and no thread
    // starts.
    const bool shown = loadAccess && !path.empty();
    accessHeading->setVisible(shown);
    accessStatus->setVisible(shown);
    if (!shown)
        return;
    accessStatus->setText(QStringLiteral("Asking the key server who has access\u2026"));
    // The previous file's request has had the whole dialog's time to end.
    if (accessLoader.joinable())
        accessLoader.join();
    // The destructor joins this thread, so the window outlives it.
    accessLoader = std::thread([this, generation, path, load = loadAccess] {
        FileAccessReport report;
        QString error;
        try {
            // Calls the copy of loadAccess captured when the thread started, so setting loadAccess
            // later does not affect a request that is already running.
            report = load(path);
        } catch (const std::exception& e) {
            // Every exception becomes an error text; none may escape the thread, because an
            // uncaught one would end the program through std::terminate.
            error = QString::fromStdString(e.what());
        } catch (...) {
            error = QStringLiteral("The list could not be read.");
        }
        // The widgets are not touched from this thread. The result and the error are copied into a
        // task that ThreadHandOver::post hands to the window.
        ThreadHandOver::post(this, [this, generation, report, error] { showAccess(generation, report, error); });
    });
}

void ManagePermissionsWindow::showAccess(unsigned generation, const FileAccessReport& report, const QString& error)
{
    // Example: a result for request 3 that arrives after another file raised the generation to 4
    // is ignored.
    if (generation != accessGeneration)
        return;
    accessList->clear();
    // The openings are refreshed before the error check, on every result that is not dropped.
    showOpenings(report);
    if (!error.isEmpty()) {
        accessStatus->setText(QStringLiteral("Could not read who has access: ") + error);
        return;
    }
    if (report.grantees.empty()) {
        accessStatus->setText(QStringLiteral("Nobody else has access to this file."));
        return;
    }
    accessStatus->setText(QStringLiteral("Revoking stops future openings. A copy a recipient already decrypted "
                                         "stays with them."));
    for (const auto& grantee : report.grantees) {
        const QString email = QString::fromStdString(grantee.email);
        QString granted = localTime(grantee.grantedOn, QString());
        // A grant with an expiry reads as "<granted> (until <expires>)", or as "(expired
        // <expires>)" once the report marks it expired.
        if (!grantee.expires.empty())
            granted += (grantee.expired ? QStringLiteral(" (expired ") : QStringLiteral(" (until ")) +
                localTime(grantee.expires, QString()) + QStringLiteral(")");
        auto* row =
            new QTreeWidgetItem(accessList, {email, granted, localTime(grantee.lastOpened, "never"), QString()});
        auto* revoke = new QPushButton(QStringLiteral("Revoke"), accessList);
        revoke->setObjectName(QStringLiteral("ManagePermissionsWindow_revoke"));
        revoke->setAccessibleName(QStringLiteral("Revoke the access of ") + email);
        revoke->setProperty("email", email);
        // The lambda captures the address by value, so each button revokes the address of its own
        // row.
        connect(revoke, &QPushButton::clicked, this, [this, email] { confirmRevoke(email); });
        accessList->setItemWidget(row, 3, revoke);
        // Rows as tall as their button.
        row->setSizeHint(3, revoke->sizeHint());
    }
    accessList->show();
}

void ManagePermissionsWindow::confirmRevoke(const QString& email)
{
    QMessageBox confirm(QMessageBox::Question, QStringLiteral("Revoke access"),
                        QStringLiteral("Revoke the access of %1 to this file?\n\n").arg(email) +
                            QString::fromLatin1(kRevocationLimit),
                        QMessageBox::Yes | QMessageBox::No, this);
    confirm.setObjectName(QStringLiteral("ManagePermissionsWindow_confirmRevoke"));
    // No is the default, so Enter does not revoke.
    confirm.setDefaultButton(QMessageBox::No);
    confirm.button(QMessageBox::Yes)->setText(QStringLiteral("Revoke"));
    // Declining or closing the box changes nothing, and neither does pressing Revoke when no
    // revokeAccess is set.
    if (confirm.exec() != QMessageBox::Yes || !revokeAccess)
        return;
    try {
        // This runs on the GUI thread and waits until revokeAccess returns.
        revokeAccess(accessPath, email.toStdString());
    } catch (const std::exception& e) {
        // On failure the row stays, and the status line names the address and gives the reason.
        accessStatus->setText(QStringLiteral("Could not revoke the access of %1: ").arg(email) +
                              QString::fromStdString(e.what()));
        return;
    }
    // Only the first row whose address column equals the revoked address is removed.
    for (int i = 0; i < accessList->topLevelItemCount(); ++i) {
        if (accessList->topLevelItem(i)->text(0) == email) {
            delete accessList->takeTopLevelItem(i);
            break;
        }
    }
    accessStatus->setText(QStringLiteral("The access of %1 is revoked. ").arg(email) +
                          QString::fromLatin1(kRevocationLimit));
    // When the last row is removed, the empty table is hidden and only the status text remains.
    if (accessList->topLevelItemCount() == 0)
        accessList->hide();
}

void ManagePermissionsWindow::showOpenings(const FileAccessReport& report)
{
    // At most 20 attempts are listed; from a log of 35, for example, the first 20 are shown in the
    // report's order.
    constexpr std::size_t shown = 20;
    openingsList->clear();
    for (std::size_t i = 0; i < report.log.size() && i < shown; ++i) {
        const auto& attempt = report.log[i];
        new QTreeWidgetItem(openingsList,
                            {QString::fromStdString(attempt.email), localTime(attempt.time, QString()),
                             QString::fromStdString(attempt.outcome)});
    }
    // An empty log hides both the heading and the list.
    openingsHeading->setVisible(!report.log.empty());
    openingsList->setVisible(!report.log.empty());
}
