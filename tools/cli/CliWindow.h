#pragma once

#include "container/FileProgress.h"
#include "container/RecipientsQuestion.h"
#include "tools/cli/ProgressLine.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class ShareableFile;

// Stands in for the progress and permissions windows on a terminal: draws a progress bar on
// standard error (when it is a terminal and the file is large) and answers the recipients
// request with the addresses and message given on the command line.
class CliWindow : public QObject, public FileProgress, public RecipientsQuestion {
    Q_OBJECT

public:
    explicit CliWindow(bool terminal);

    // The file processed next: its name and size decide whether a bar is drawn.
    void setCurrentFile(const std::string& name, std::uint64_t size);
    void setRecipients(const QStringList& recipients, const std::string& message);
    // When the grant ends ("YYYY-MM-DDTHH:MM:SSZ"); empty: never.
    void setExpiry(const std::string& expiresUtc) { expires = expiresUtc; }

public slots:
    void AddFileToProcess(int count) override;
    void CurrentFileProcessPercent(int percent) override;
    void CurrentFileProcessFinished() override;
    void managePermissionsForFile(ShareableFile* file) override;
    QStringList Recipients() override;
    std::string Message() override;
    QString Expires() override;

private:
    bool terminal;
    std::optional<ProgressLine> bar;
    std::chrono::steady_clock::time_point started;
    int lastShown = -1;
    QStringList recipients;
    std::string message;
    std::string expires;
};
