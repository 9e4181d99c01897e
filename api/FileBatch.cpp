/*
 * Runs one step over many files on a pool of worker threads while keeping progress and results in
 * input order. Workers claim indices from an atomic counter. Each file's progress events pass
 * through State, which forwards them to the window only for the head file and holds the rest until
 * every earlier file has ended. The caller's thread delivers outcomes strictly in index order
 * through take(), pumping Qt events when it is the application's main thread. A Joiner marks the
 * batch abandoned and joins every worker however run() ends.
 */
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

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // False without a QCoreApplication, so the caller then waits on the condition variable without
    // pumping events.
    return app && app->thread() == QThread::currentThread();
}

} // namespace

// What the workers and the caller share: the outcomes, and which file's progress reaches the
// window (the head: the first file whose step has not ended).
class FileBatch::State {
public:
    State(const FileBatch& batch, const std::vector<std::string>& paths)
        : window(batch.window)
        , turnCallback(batch.onTurn)
        , outcomes(paths.size())
        , done(paths.size(), false)
        , announced(paths.size(), false)
        , heldEvents(paths.size())
    {
        for (std::size_t i = 0; i < paths.size(); ++i)
            outcomes[i].path = paths[i];
    }

    // A progress call of file `index`, on its worker's thread.
    void progress(std::size_t index, Event event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index == head) {
            pass(index, event);
            return;
        }
        auto& held = heldEvents[index];
        // Consecutive Percent events collapse into the latest: Added, 10, 40, 90 is held as Added,
        // 90.
        if (event.kind == ProgressRelay::Kind::Percent && !held.empty() &&
            held.back().kind == ProgressRelay::Kind::Percent)
            held.back() = event;
        else
            held.push_back(event);
    }

    void finish(std::size_t index, Outcome outcome)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes[index] = std::move(outcome);
            done[index] = true;
            // The head moves past every ended file in a row and replays the held events of each
            // file it reaches, ended ones included; with files 1 and 2 done when 0 ends, head goes
            // to 3 after replaying the events of 1, 2 and 3.
            while (head < done.size() && done[head]) {
                ++head;
                if (head < done.size()) {
                    for (const Event& event : heldEvents[head])
                        pass(head, event);
                    heldEvents[head].clear();
                }
            }
        }
        // Notifying outside the lock is enough, because done[] changed under the mutex and take()
        // rechecks it there.
        changed.notify_all();
    }

    // Waits for file `index` to end, processing the thread's events meanwhile when asked to.
    Outcome take(std::size_t index, bool processEvents)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done[index]) {
            if (!processEvents) {
                changed.wait(lock);
                continue;
            }
            // The 10 ms timeout lets queued window updates on this thread run through
            // processEvents() while the file is still working.
            changed.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            QCoreApplication::processEvents();
            lock.lock();
        }
        Outcome outcome = std::move(outcomes[index]);
        lock.unlock();
        if (processEvents)
            QCoreApplication::processEvents(); // the file's last progress before its outcome
        return outcome;
    }

    // Atomic so that workers claim without the mutex; each index is handed out once, and values
    // past the end make a worker quit.
    std::size_t claim() { return next++; }

private:
    // Called with the mutex held, so calls reach the window in the order they are made.
    void pass(std::size_t index, Event event)
    {
        if (!window)
            return;
        // onTurn is posted once per file, when its first event reaches the window, with copies of
        // the callback and the path.
        if (!announced[index]) {
            announced[index] = true;
            if (turnCallback) {
                auto onTurn = turnCallback;
                const std::string path = outcomes[index].path;
                window.post([onTurn, path] { onTurn(path); });
            }
        }
        switch (event.kind) {
        case ProgressRelay::Kind::Added:
            window.AddFileToProcess(event.value);
            break;
        case ProgressRelay::Kind::Percent:
            window.CurrentFileProcessPercent(event.value);
            break;
        case ProgressRelay::Kind::Finished:
            window.CurrentFileProcessFinished();
            break;
        }
    }

    FileWindow window;
    std::function<void(const std::string&)> turnCallback;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
    std::vector<bool> done;
    std::vector<bool> announced;
    std::vector<std::vector<Event>> heldEvents;
    std::size_t head = 0;
    std::atomic<std::size_t> next{0};
};

FileBatch::FileBatch(FileWindow progressWindow, unsigned workerCount)
    : window(progressWindow)
    , workers(workerCount != 0 ? workerCount : std::max(1u, std::thread::hardware_concurrency()))
{
}

void FileBatch::run(const std::vector<std::string>& paths, const Step& step, const Deliver& deliver)
{
    if (paths.empty())
        return;
    State state(*this, paths);
    std::atomic<bool> abandoned{false};
    const auto work = [&] {
        // Files start in index order but may end out of order.
        for (std::size_t index = state.claim(); index < paths.size(); index = state.claim()) {
            Outcome outcome;
            outcome.path = paths[index];
            try {
                // After abandonment or a stop request, the remaining files still finish with
                // started false, so take() never waits on them forever.
                if (!abandoned && !(stopRequested && stopRequested())) {
                    outcome.started = true;
                    if (window) {
                        // The relay turns the step's progress calls into events for this index and
                        // lives only while step() runs.
                        ProgressRelay relay([&state, index](ProgressRelay::Kind kind, int value) {
                            state.progress(index, {kind, value});
                        });
                        outcome.output = step(paths[index], &relay);
                    } else {
                        outcome.output = step(paths[index], FileWindow());
                    }
                }
            } catch (...) {
                // The exception is kept for the caller, so a failing file does not stop this
                // worker.
                outcome.error = std::current_exception();
            }
            state.finish(index, std::move(outcome));
        }
    };

    std::vector<std::thread> threads;
    // No more threads than files: 3 paths with 8 workers start 3 threads.
    const std::size_t count = std::min<std::size_t>(workers, paths.size());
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
    // If deliver throws, the Joiner sets abandoned so unstarted files are skipped, and the
    // exception leaves run() after all threads are joined.
    for (std::size_t index = 0; index < paths.size(); ++index)
        deliver(state.take(index, processEvents));
}
