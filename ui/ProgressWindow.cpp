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

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("ProgressWindow_label"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressWindow_bar"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addLayout(new QHBoxLayout);

    // Wide enough for the caption of a large batch without resizing while it counts.
    setMinimumWidth(340);

    auto* filter = new EventFilter(this);
    installEventFilter(filter);
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::showCaption(int number)
{
    m_label->setText(QStringLiteral("Processing %1 out of %2 Files").arg(number).arg(m_total));
}

void ProgressWindow::AddFileToProcess(int count)
{
    // A batch of no files would leave the window waiting for a finish that never comes.
    if (count <= 0)
        return;
    if (m_total != 0) {
        m_total += count;
        return;
    }
    show();
    m_total = count;
    m_current = 1;
    m_bar->setValue(0);
    showCaption(1);
}

void ProgressWindow::ChangeCurrentFileNumber(int number)
{
    showCaption(number);
    m_current = number;
}

void ProgressWindow::CurrentFileProcessFinished()
{
    if (m_current == m_total) {
        m_total = 0;
        m_current = 0;
        hide();
    } else {
        ChangeCurrentFileNumber(m_current + 1);
    }
    m_bar->setValue(0);
}

void ProgressWindow::CurrentFileProcessPrecent(int precent)
{
    if (precent < 0 || precent > 100)
        return;
    m_bar->setValue(precent);
}
