#pragma once

#include <QDialog>
#include <QStringList>

#include <string>

class QLabel;
class QPushButton;
class QTextEdit;
class ShareableFile;

// Asks the owner of an encrypted file whom to grant decryption access, and with what
// message. Created once and reused for every file; the typed texts persist between files
// (the recipients are cleared only when the user declines). The window sends nothing: the
// file object reads Recipients() and Message() after managePermissionsForFile() returned.
class ManagePermissionsWindow : public QDialog {
    Q_OBJECT

public:
    explicit ManagePermissionsWindow(QWidget* parent = nullptr);
    ~ManagePermissionsWindow() override;

    // What managePermissionsForFile() does, given the file's display name: titles the window
    // after it, runs it modally and returns the dialog's result.
    int askForFile(const QString& displayName);

    // The title shown for a display name; very long names are shortened in the middle so
    // both the start of the name and its ".velm" end stay readable.
    static QString titleFor(const QString& displayName);

public slots:
    // Runs the window modally for the file; returns when the user has answered. The file
    // object calls it from its worker thread through a blocking queued connection.
    void managePermissionsForFile(ShareableFile* file);
    // The recipients box split at every blank, comma, semicolon, colon, tab or line feed.
    // Empty pieces are kept; the caller drops them.
    QStringList Recipients();
    // The message box's text, UTF-8.
    std::string Message();

private slots:
    void acceptClicked();

private:
    QLabel* fileLabel = nullptr;
    QTextEdit* recipients = nullptr;
    QTextEdit* notes = nullptr;
    QPushButton* acceptButton = nullptr;
    QPushButton* laterButton = nullptr;
};
