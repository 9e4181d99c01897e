#pragma once

#include "container/FileProgress.h"

#include <functional>

// Stands in for a progress window for one file of a batch: passes each progress call on to
// `sink`, on the thread that made it.
class ProgressRelay : public FileProgress {
public:
    enum class Kind { Added, Percent, Finished };
    using Sink = std::function<void(Kind kind, int value)>;

    explicit ProgressRelay(Sink deliver);

    void AddFileToProcess(int count) override;
    void CurrentFileProcessPercent(int percent) override;
    void CurrentFileProcessFinished() override;

private:
    Sink sink;
};
