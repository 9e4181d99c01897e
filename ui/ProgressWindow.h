#pragma once

#include "container/FileProgress.h"

#include <QDialog>

class QLabel;
class QProgressBar;

// Shows which file of a batch is being encrypted or decrypted and how far that file has
// got. Driven by the file operations through FileWindow, queued from the command worker thread: it shows
// itself when a batch starts and hides itself when the last announced file has finished.
class ProgressWindow : public QDialog, public FileProgress {
    Q_OBJECT

public:
    explicit ProgressWindow(QWidget* parent = nullptr);
    ~ProgressWindow() override;

    // Files announced in the running batch; 0 when idle.
    int total() const { return totalSteps; }
    // Number of the file in progress, from 1; 0 when idle.
    int current() const { return currentStep; }

public slots:
    // Announces count more files; the first announcement of a batch shows the window.
    void AddFileToProcess(int count = 1) override;
    // Makes number the current file and updates the caption.
    void ChangeCurrentFileNumber(int number);
    // The current file is done, successfully or not.
    void CurrentFileProcessFinished() override;
    // Progress of the current file in percent; values outside 0..100 are ignored.
    void CurrentFileProcessPercent(int percent) override;

private:
    void showCaption(int number);

    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;
    int totalSteps = 0;
    int currentStep = 0;
};
