/*
 * Gets FileProgress calls while files are processed and answers RecipientsQuestion calls with the
 * values stored earlier by setRecipients and setExpiry. setCurrentFile has to come before a file's
 * progress calls, because it decides whether that file gets a bar.
 */
#include "tools/cli/CliWindow.h"

#include <algorithm>
#include <cstdio>

CliWindow::CliWindow(bool onTerminal)
    : terminal(onTerminal)
{
}

void CliWindow::setCurrentFile(const std::string& name, std::uint64_t size)
{
    // Files smaller than ProgressLine::minimumBytes, or output that is not a terminal, get no bar,
    // and their progress calls return at once.
    bar.reset();
    if (terminal && size >= ProgressLine::minimumBytes)
        bar.emplace(name, size);
    started = std::chrono::steady_clock::now();
    // -1 matches no percent, so the first update always draws.
    lastShown = -1;
}

void CliWindow::setRecipients(const QStringList& addresses, const std::string& text)
{
    recipients = addresses;
    message = text;
}

void CliWindow::AddFileToProcess(int)
{
    started = std::chrono::steady_clock::now();
    lastShown = -1;
}

void CliWindow::CurrentFileProcessPercent(int percent)
{
    if (!bar)
        return;
    const int shown = std::clamp(percent, 0, 100);
    // Skips redrawing when the clamped percent has not changed.
    if (shown == lastShown)
        return;
    lastShown = shown;
    // "\033[K" clears what a longer earlier line left on the right.
    const std::string line = bar->render(shown, std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

void CliWindow::CurrentFileProcessFinished()
{
    // A newline only when something was drawn keeps the final bar line.
    if (bar && lastShown >= 0)
        std::fprintf(stderr, "\n");
    lastShown = -1;
}

void CliWindow::managePermissionsForFile(ShareableFile*)
{
    // The recipients were given on the command line; nothing to ask.
}

QStringList CliWindow::Recipients()
{
    return recipients;
}

std::string CliWindow::Message()
{
    return message;
}

QString CliWindow::Expires()
{
    return QString::fromStdString(expires);
}
