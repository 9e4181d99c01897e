#pragma once

#include "api/FileAccessReport.h"
#include "container/RecipientsQuestion.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <string>
#include <thread>

class QLabel;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class ShareableFile;

// Asks the owner of an encrypted file whom to grant decryption access, and with what
// message. Created once and reused for every file; the typed texts persist between files
// (the recipients are cleared only when the user declines). The window sends no grant: the
// file object reads Recipients() and Message() after managePermissionsForFile() returned.
//
// Above the text boxes it lists who has access to the file now (address, granted on, last
// opened), read through loadAccess on a thread of its own so the window never waits for the
// server, with a button per row that revokes that address's access once the user confirms.
class ManagePermissionsWindow : public QDialog, public RecipientsQuestion {
    Q_OBJECT

public:
    explicit ManagePermissionsWindow(QWidget* parent = nullptr);
    // Waits for a list still being read.
    ~ManagePermissionsWindow() override;

    // Reads who has access to the file at a path; runs on a thread of its own and may throw
    // std::exception with a message for the user. Without it the list is not shown.
    std::function<FileAccessReport(const std::string& path)> loadAccess;
    // Revokes (queues the revocation of) one address's access to the file at a path; may
    // throw std::exception with a message for the user.
    std::function<void(const std::string& path, const std::string& email)> revokeAccess;

    // What managePermissionsForFile() does, given the file's display name: titles the window
    // after it, runs it modally and returns the dialog's result.
    // `path` names the file whose access is listed; empty: no list.
    int askForFile(const QString& displayName, const std::string& path = std::string());

    // The title shown for a display name; very long names are shortened in the middle so
    // both the start of the name and its ".velm" end stay readable.
    static QString titleFor(const QString& displayName);

public slots:
    // Runs the window modally for the file; returns when the user has answered. The file
    // object calls it from its worker thread and waits (see FileWindow).
    void managePermissionsForFile(ShareableFile* file) override;
    // The recipients box split at every blank, comma, semicolon, colon, tab or line feed.
    // Empty pieces are kept; the caller drops them.
    QStringList Recipients() override;
    // The message box's text, UTF-8.
    std::string Message() override;

private slots:
    void acceptClicked();

private:
    // The parts of the window, made by the constructor.
    void makeTextBoxes();
    void makeButtons();
    void makeAccessLists();
    void layOut();
    // Starts reading the access list of `path` on the loader thread.
    void startLoadingAccess(const std::string& path);
    // Shows a list read for request `generation` (older requests are ignored).
    void showAccess(unsigned generation, const FileAccessReport& report, const QString& error);
    // The latest attempts to open the file (the access log), newest first.
    void showOpenings(const FileAccessReport& report);
    // Asks for confirmation, then revokes `email`'s access to the shown file.
    void confirmRevoke(const QString& email);

    QLabel* accessHeading = nullptr;
    QLabel* accessStatus = nullptr;
    QTreeWidget* accessList = nullptr;
    QLabel* openingsHeading = nullptr;
    QTreeWidget* openingsList = nullptr;
    std::string accessPath;
    unsigned accessGeneration = 0;
    std::thread accessLoader;
    QLabel* fileLabel = nullptr;
    QTextEdit* recipients = nullptr;
    QTextEdit* notes = nullptr;
    QPushButton* acceptButton = nullptr;
    QPushButton* laterButton = nullptr;
    QPushButton* closeButton = nullptr;
};
