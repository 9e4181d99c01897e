/*
 * Implements the helpers declared in UiTestSupport.h. MessageBoxCatcher polls the top-level
 * widgets every 10 ms from construction on, and the two free functions show a window or click a
 * widget through QTest.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

MessageBoxCatcher::MessageBoxCatcher()
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxCatcher::poll);
    timer.start(10);
}

MessageBoxCatcher::~MessageBoxCatcher() = default;

void MessageBoxCatcher::poll()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // The caught property marks a box that is already recorded, so a box still visible at the
        // next poll, before it closes, is not counted twice.
        if (!box || !box->isVisible() || box->property("caught").toBool())
            continue;
        box->setProperty("caught", true);
        seenBoxes.append({box->windowTitle(), box->text()});
        box->done(QMessageBox::Ok);
    }
}

bool showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

void clickCentre(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}
