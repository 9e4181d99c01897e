#pragma once

#include <QLabel>

// A label that reports mouse presses, so a check box's caption can toggle the box.
class Clickable : public QLabel {
    Q_OBJECT

public:
    explicit Clickable(const QString& text, QWidget* parent = nullptr);
    ~Clickable() override;

signals:
    void clicked();

protected:
    // Any press emits clicked(); the base handler is not called.
    void mousePressEvent(QMouseEvent* event) override;
};
