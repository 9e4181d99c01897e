#include "tools/cli/CliWindow.h"

#include <algorithm>
#include <cstdio>

CliWindow::CliWindow(bool showProgress)
    : m_showProgress(showProgress)
{
}

void CliWindow::setRecipients(const QStringList& recipients, const std::string& message)
{
    m_recipients = recipients;
    m_message = message;
}

void CliWindow::AddFileToProcess(int)
{
    m_lastShown = -1;
}

void CliWindow::CurrentFileProcessPrecent(int precent)
{
    if (!m_showProgress)
        return;
    const int shown = std::min(precent, 100);
    if (shown == m_lastShown)
        return;
    m_lastShown = shown;
    std::fprintf(stderr, "\r%s: %3d%%", m_name.c_str(), shown);
    std::fflush(stderr);
}

void CliWindow::CurrentFileProcessFinished()
{
    if (m_showProgress && m_lastShown >= 0)
        std::fprintf(stderr, "\n");
    m_lastShown = -1;
}

void CliWindow::managePermissionsForFile(ShareableFile*)
{
    // The recipients were given on the command line; nothing to ask.
}

QStringList CliWindow::Recipients()
{
    return m_recipients;
}

std::string CliWindow::Message()
{
    return m_message;
}
