#pragma once

#include "container/FileProgress.h"
#include "container/RecipientsQuestion.h"

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>

// The window a file operation reports to and asks, and the one place where those calls cross
// threads. Made from a pointer to an object that implements FileProgress, RecipientsQuestion
// or both. When that object is a QObject, every call is made on its thread: progress directly
// when the caller is on that thread and queued otherwise (in the order made, dropped once the
// object is gone), questions blocking until they have run. Any other object is called
// directly. A FileWindow is a small value; it owns nothing.
class FileWindow : public FileProgress {
public:
    FileWindow() = default;
    FileWindow(std::nullptr_t) { }
    template <class Window>
    FileWindow(Window* window)
        : given(window != nullptr)
    {
        if constexpr (std::is_base_of_v<QObject, Window>)
            context = window;
        else
            static_assert(std::is_base_of_v<FileProgress, Window> || std::is_base_of_v<RecipientsQuestion, Window>,
                          "a file window shows progress or asks for recipients");
        if constexpr (std::is_base_of_v<FileProgress, Window>)
            progress = window;
        if constexpr (std::is_base_of_v<RecipientsQuestion, Window>)
            question = window;
        threaded = context != nullptr;
    }

    // Whether a window was given (it may still do neither).
    explicit operator bool() const { return given; }

    void AddFileToProcess(int count) override;
    void CurrentFileProcessPercent(int percent) override;
    void CurrentFileProcessFinished() override;
    // Runs `work` on the window's thread, in order with the progress calls.
    void post(std::function<void()> work) const;

    // Whether the window asks for recipients (and, for a QObject, still exists).
    bool asks() const;
    // Runs the question about `file`; false when it did not run (no question, or the window
    // is gone).
    bool ask(ShareableFile* file) const;
    QStringList recipients() const;
    std::string message() const;
    QString expires() const;

private:
    void report(const std::function<void(FileProgress&)>& call) const;
    bool onWindowThread(const std::function<void()>& work) const;

    bool given = false;
    bool threaded = false;
    QPointer<QObject> context;
    FileProgress* progress = nullptr;
    RecipientsQuestion* question = nullptr;
};
