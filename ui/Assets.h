#pragma once

#include <QIcon>
#include <QString>

// Paths of the run-time images that live under the asset directory (media/...).
namespace Assets {

// Absolute path of a file given relative to the asset directory, e.g. "media/loading.gif".
QString path(const QString& relative);

// The small program icon every window carries (media/16x16/app.png). A missing file
// gives an empty icon; nothing is reported.
QIcon windowIcon();

} // namespace Assets
