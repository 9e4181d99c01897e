/*
 * Routes progress reports and recipient questions to the object chosen at construction. Progress
 * calls go through report and then post, which run them at once when there is no QObject or the
 * caller is already on its thread, and hand them to ThreadHandOver::post otherwise. Questions go
 * through onWindowThread, which blocks in ThreadHandOver::call until they have run. Each question
 * method first checks asks(), so a missing question or a destroyed QObject gives an empty answer.
 */
#include "container/FileWindow.h"

#include "qtsupport/ThreadHandOver.h"

#include <QThread>

void FileWindow::AddFileToProcess(int count)
{
    report([count](FileProgress& target) { target.AddFileToProcess(count); });
}

void FileWindow::CurrentFileProcessPercent(int percent)
{
    report([percent](FileProgress& target) { target.CurrentFileProcessPercent(percent); });
}

void FileWindow::CurrentFileProcessFinished()
{
    report([](FileProgress& target) { target.CurrentFileProcessFinished(); });
}

void FileWindow::report(const std::function<void(FileProgress&)>& call) const
{
    if (!progress)
        return;
    // The target pointer is copied into the lambda instead of capturing this, so queued work does
    // not refer to this FileWindow value, which may be gone by the time the work runs.
    FileProgress* target = progress;
    post([call, target] { call(*target); });
}

void FileWindow::post(std::function<void()> work) const
{
    // Runs directly when the window is not a QObject, or when the caller is already on the
    // QObject's thread; otherwise the work is queued for that thread.
    if (!threaded || (context && context->thread() == QThread::currentThread())) {
        if (!threaded || context)
            work();
        return;
    }
    ThreadHandOver::post(context, std::move(work));
}

bool FileWindow::onWindowThread(const std::function<void()>& work) const
{
    if (!threaded) {
        work();
        return true;
    }
    return ThreadHandOver::call(context, work);
}

bool FileWindow::asks() const
{
    // A QObject window destroyed since construction reads as null through QPointer, so it no
    // longer asks.
    return question && (!threaded || context);
}

bool FileWindow::ask(ShareableFile* file) const
{
    if (!asks())
        return false;
    return onWindowThread([this, file] { question->managePermissionsForFile(file); });
}

QStringList FileWindow::recipients() const
{
    QStringList pieces;
    // The result stays empty when there is no question or when the call did not run.
    if (asks())
        onWindowThread([&] { pieces = question->Recipients(); });
    return pieces;
}

std::string FileWindow::message() const
{
    std::string text;
    if (asks())
        onWindowThread([&] { text = question->Message(); });
    return text;
}

QString FileWindow::expires() const
{
    QString text;
    if (asks())
        onWindowThread([&] { text = question->Expires(); });
    return text;
}
