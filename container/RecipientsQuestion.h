#pragma once

#include <QString>
#include <QStringList>

#include <string>

class ShareableFile;

// Asks the user whom to grant access to a file, and with what message, implemented by the
// permissions window and the CLI's window. ShareableFile::managePermissions() calls it
// through a FileWindow, which runs each call on the implementation's own thread and waits for
// it: first managePermissionsForFile(), which returns once the user has answered, then the
// answers.
class RecipientsQuestion {
public:
    virtual ~RecipientsQuestion() = default;
    // Asks about `file`; returns when the user has answered (a modal dialog may run meanwhile).
    virtual void managePermissionsForFile(ShareableFile* file) = 0;
    // The pieces the user typed; empty or blank pieces are allowed and dropped by the caller.
    virtual QStringList Recipients() = 0;
    // The message to the recipients, UTF-8.
    virtual std::string Message() = 0;
    // When the grant ends, "YYYY-MM-DDTHH:MM:SSZ"; empty: never.
    virtual QString Expires() { return QString(); }
};
