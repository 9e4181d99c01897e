#pragma once

#include <QObject>

#include <functional>

// Stands in for a progress window for one file of a batch: it has the three progress slots a
// ShareableFile connects to and passes each call on to `sink`, on the thread that emitted it.
class ProgressRelay : public QObject {
    Q_OBJECT

public:
    enum class Kind { Added, Percent, Finished };
    using Sink = std::function<void(Kind kind, int value)>;

    explicit ProgressRelay(Sink deliver);

public slots:
    void AddFileToProcess(int count);
    void CurrentFileProcessPrecent(int precent);
    void CurrentFileProcessFinished();

private:
    Sink sink;
};
