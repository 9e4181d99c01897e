#include "api/FileBatch.h"

#include "api/ProgressRelay.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Event {
    ProgressRelay::Kind kind;
    int value;
};

Qt::ConnectionType typeFor(const QObject* receiver)
{
    return receiver->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::QueuedConnection;
}

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

} // namespace

// What the workers and the caller share: the outcomes, and which file's progress reaches the
// window (the head: the first file whose step has not ended).
class FileBatch::State {
public:
    State(const FileBatch& batch, const std::vector<std::string>& paths)
        : m_window(batch.m_window)
        , m_onTurn(batch.onTurn)
        , m_outcomes(paths.size())
        , m_done(paths.size(), false)
        , m_announced(paths.size(), false)
        , m_held(paths.size())
    {
        for (std::size_t i = 0; i < paths.size(); ++i)
            m_outcomes[i].path = paths[i];
    }

    // A progress call of file `index`, on its worker's thread.
    void progress(std::size_t index, Event event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index == m_head) {
            pass(index, event);
            return;
        }
        auto& held = m_held[index];
        if (event.kind == ProgressRelay::Kind::Percent && !held.empty() &&
            held.back().kind == ProgressRelay::Kind::Percent)
            held.back() = event;
        else
            held.push_back(event);
    }

    void finish(std::size_t index, Outcome outcome)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes[index] = std::move(outcome);
            m_done[index] = true;
            while (m_head < m_done.size() && m_done[m_head]) {
                ++m_head;
                if (m_head < m_done.size()) {
                    for (const Event& event : m_held[m_head])
                        pass(m_head, event);
                    m_held[m_head].clear();
                }
            }
        }
        m_changed.notify_all();
    }

    // Waits for file `index` to end, processing the thread's events meanwhile when asked to.
    Outcome take(std::size_t index, bool processEvents)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done[index]) {
            if (!processEvents) {
                m_changed.wait(lock);
                continue;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        }
        Outcome outcome = std::move(m_outcomes[index]);
        lock.unlock();
        if (processEvents)
            QCoreApplication::processEvents(); // the file's last progress before its outcome
        return outcome;
    }

    std::size_t claim() { return m_next++; }

private:
    // Called with the mutex held, so calls reach the window in the order they are made.
    void pass(std::size_t index, Event event)
    {
        if (!m_window)
            return;
        const Qt::ConnectionType type = typeFor(m_window);
        if (!m_announced[index]) {
            m_announced[index] = true;
            if (m_onTurn) {
                auto onTurn = m_onTurn;
                const std::string path = m_outcomes[index].path;
                QMetaObject::invokeMethod(
                    m_window, [onTurn, path] { onTurn(path); }, type);
            }
        }
        switch (event.kind) {
        case ProgressRelay::Kind::Added:
            QMetaObject::invokeMethod(m_window, "AddFileToProcess", type, Q_ARG(int, event.value));
            break;
        case ProgressRelay::Kind::Percent:
            QMetaObject::invokeMethod(m_window, "CurrentFileProcessPrecent", type, Q_ARG(int, event.value));
            break;
        case ProgressRelay::Kind::Finished:
            QMetaObject::invokeMethod(m_window, "CurrentFileProcessFinished", type);
            break;
        }
    }

    QObject* m_window;
    std::function<void(const std::string&)> m_onTurn;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
    std::vector<bool> m_done;
    std::vector<bool> m_announced;
    std::vector<std::vector<Event>> m_held;
    std::size_t m_head = 0;
    std::atomic<std::size_t> m_next{0};
};

FileBatch::FileBatch(QObject* progressWindow, unsigned workers)
    : m_window(progressWindow)
    , m_workers(workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency()))
{
}

void FileBatch::run(const std::vector<std::string>& paths, const Step& step, const Deliver& deliver)
{
    if (paths.empty())
        return;
    State state(*this, paths);
    std::atomic<bool> abandoned{false};
    const auto work = [&] {
        for (std::size_t index = state.claim(); index < paths.size(); index = state.claim()) {
            Outcome outcome;
            outcome.path = paths[index];
            try {
                if (!abandoned && !(stopRequested && stopRequested())) {
                    outcome.started = true;
                    if (m_window) {
                        ProgressRelay relay([&state, index](ProgressRelay::Kind kind, int value) {
                            state.progress(index, {kind, value});
                        });
                        outcome.output = step(paths[index], &relay);
                    } else {
                        outcome.output = step(paths[index], nullptr);
                    }
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            state.finish(index, std::move(outcome));
        }
    };

    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(m_workers, paths.size());
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back(work);
    // Joins however run() ends; a throwing deliver stops further files from starting.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& abandoned;
        ~Joiner()
        {
            abandoned = true;
            for (auto& thread : threads)
                thread.join();
        }
    } joiner{threads, abandoned};

    const bool processEvents = onMainThread();
    for (std::size_t index = 0; index < paths.size(); ++index)
        deliver(state.take(index, processEvents));
}
