/*
 * Turns every mouse press on the label into a clicked() signal and shows a pointing-hand cursor
 * over it.
 */
#include "ui/Clickable.h"

Clickable::Clickable(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

Clickable::~Clickable() = default;

void Clickable::mousePressEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    emit clicked();
}
