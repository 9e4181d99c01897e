#pragma once

#include <QObject>
#include <QStringList>

#include <string>

class ShareableFile;

// Stands in for the progress and permissions windows on a terminal: shows progress on
// standard error (when it is a terminal) and answers the recipients request with the
// addresses and message given on the command line.
class CliWindow : public QObject {
    Q_OBJECT

public:
    explicit CliWindow(bool showProgress);

    void setCurrentFile(const std::string& name) { m_name = name; }
    void setRecipients(const QStringList& recipients, const std::string& message);

public slots:
    void AddFileToProcess(int count);
    void CurrentFileProcessPrecent(int precent);
    void CurrentFileProcessFinished();
    void managePermissionsForFile(ShareableFile* file);
    QStringList Recipients();
    std::string Message();

private:
    bool m_showProgress;
    std::string m_name;
    int m_lastShown = -1;
    QStringList m_recipients;
    std::string m_message;
};
