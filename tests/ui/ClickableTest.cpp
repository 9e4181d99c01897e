/*
 * Checks that a Clickable shows its caption and emits clicked once for every mouse press, whether
 * the left or right button is used.
 */
#include "ui/Clickable.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

TEST(ClickableTest, EveryMousePressEmitsClicked)
{
    Clickable label("Caption", nullptr);
    label.resize(120, 20);
    QSignalSpy clicks(&label, &Clickable::clicked);
    EXPECT_EQ(label.text(), "Caption");
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mousePress(&label, Qt::RightButton, Qt::NoModifier, QPoint(60, 10));
    EXPECT_EQ(clicks.count(), 2);
}
