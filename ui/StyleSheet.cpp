/*
 * Loads the asset style sheet as UTF-8 and applies it application-wide; a failed read yields an
 * empty sheet.
 */
#include "ui/StyleSheet.h"

#include "ui/Assets.h"

#include <QApplication>
#include <QFile>

namespace StyleSheet {

QString path()
{
    return Assets::path(QStringLiteral("blue.css"));
}

QString read()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void apply()
{
    // The cast yields null under a non-widget application, and then nothing is set.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(read());
}

} // namespace StyleSheet
