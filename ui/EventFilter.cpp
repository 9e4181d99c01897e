/*
 * Watches the key presses of the object it is installed on and, on Ctrl+Shift+F5, re-applies the
 * style sheet through StyleSheet::apply().
 */
#include "ui/EventFilter.h"

#include "ui/StyleSheet.h"

#include <QEvent>
#include <QKeyEvent>

EventFilter::EventFilter(QObject* parent)
    : QObject(parent)
{
}

EventFilter::~EventFilter() = default;

bool EventFilter::eventFilter(QObject* watched, QEvent* event)
{
    Q_UNUSED(watched);
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers wanted = Qt::ShiftModifier | Qt::ControlModifier;
        // Both Shift and Control must be held; extra modifiers such as Alt still match, because
        // only the wanted bits are compared.
        if ((key->modifiers() & wanted) == wanted && key->key() == Qt::Key_F5) {
            StyleSheet::apply();
        }
    }
    // Returning false lets the watched object still receive every key press, including
    // Ctrl+Shift+F5.
    return false;
}
