/*
 * Tracks a batch as a total and a current file number counted from 1, and shows a caption plus a
 * bar from 0 to 100 for the file in progress. AddFileToProcess starts or extends a batch.
 * CurrentFileProcessFinished moves to the next file, or after the last one resets both counters to
 * 0 and hides the window. The bar returns to 0 at every file boundary.
 */
#include "ui/ProgressWindow.h"

#include "ui/EventFilter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ProgressWindow"));

    label = new QLabel(this);
    label->setObjectName(QStringLiteral("ProgressWindow_label"));
    bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("ProgressWindow_bar"));
    bar->setRange(0, 100);
    bar->setValue(0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addLayout(new QHBoxLayout);

    // Wide enough for the caption of a large batch without resizing while it counts.
    setMinimumWidth(340);

    auto* filter = new EventFilter(this);
    installEventFilter(filter);
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::showCaption(int number)
{
    label->setText(QStringLiteral("Processing %1 out of %2 Files").arg(number).arg(totalSteps));
}

void ProgressWindow::AddFileToProcess(int count)
{
    // A batch of no files would leave the window waiting for a finish that never comes.
    if (count <= 0)
        return;
    // A running batch only grows, and the caption keeps the old total until the next file change.
    // Example: adding 2 during file 2 of 3 makes the total 5, and the next finish shows 3 of 5.
    if (totalSteps != 0) {
        totalSteps += count;
        return;
    }
    show();
    totalSteps = count;
    currentStep = 1;
    bar->setValue(0);
    showCaption(1);
}

void ProgressWindow::ChangeCurrentFileNumber(int number)
{
    showCaption(number);
    currentStep = number;
}

void ProgressWindow::CurrentFileProcessFinished()
{
    // Reaching the total ends the batch, so the next announcement starts a fresh one and shows the
    // window again.
    if (currentStep == totalSteps) {
        totalSteps = 0;
        currentStep = 0;
        hide();
    } else {
        ChangeCurrentFileNumber(currentStep + 1);
    }
    bar->setValue(0);
}

void ProgressWindow::CurrentFileProcessPercent(int percent)
{
    if (percent < 0 || percent > 100)
        return;
    bar->setValue(percent);
}
