#pragma once

// What a file operation reports while it runs, implemented by whatever shows it (the progress
// window, the CLI's progress line, a batch's relay). ShareableFile calls it through a
// FileWindow, which makes each call on the implementation's own thread.
class FileProgress {
public:
    virtual ~FileProgress() = default;
    // `count` more files are announced; a file announces itself with 1 when it starts.
    virtual void AddFileToProcess(int count) = 0;
    // How far the current file has got, in percent; called only when the value changes.
    virtual void CurrentFileProcessPercent(int percent) = 0;
    // The current file is done, successfully or not; called exactly once per operation.
    virtual void CurrentFileProcessFinished() = 0;
};
